// The pages' side of the bridge to the native core.
//
// Calls: {id, name, args} -> {id, ok: true, value} | {id, ok: false, error: {message, reason?, detail?}}
// Live queries: {id, subscribe: name, params} -> the current result as the reply, then
//   {event: "query", detail: {id, value} | {id, error}} pushed whenever a table the query reads
//   changes; {unsubscribe: id} ends it.
// Events: the native side calls window.__bwBridge.receive({event, detail}).
//
// The transport is injectable so the protocol can be tested without a web view.

export interface BridgeErrorShape {
  message: string;
  reason?: string;
  detail?: unknown;
}

export class BridgeError extends Error {
  readonly reason?: string;
  readonly detail?: unknown;
  constructor(shape: BridgeErrorShape) {
    super(shape.message);
    this.name = "BridgeError";
    this.reason = shape.reason;
    this.detail = shape.detail;
  }
}

/** Sends one serialized call and resolves with the serialized reply. */
export type Transport = (message: string) => Promise<string>;

export type EventListener = (detail: unknown) => void;

interface LiveQuery {
  onValue(value: unknown): void;
  onError(error: BridgeError): void;
  // A push can overtake the reply to the subscription; the reply then carries an older result.
  pushed: boolean;
}

interface WebKitHost {
  webkit?: { messageHandlers?: { bw?: { postMessage(message: string): Promise<unknown> } } };
  __bwBridge?: { receive(message: unknown): void };
}

/** The web view's script message handler, when the page runs inside the program. */
export function webkitTransport(): Transport | null {
  const handler = (window as unknown as WebKitHost).webkit?.messageHandlers?.bw;
  if (!handler) return null;
  return async (message) => String(await handler.postMessage(message));
}

export class Bridge {
  private nextId = 1;
  private readonly listeners = new Map<string, Set<EventListener>>();
  private readonly queries = new Map<number, LiveQuery>();

  constructor(private readonly transport: Transport | null) {}

  get connected(): boolean {
    return this.transport !== null;
  }

  async call<T = unknown>(name: string, args: unknown = {}): Promise<T> {
    if (!this.transport) {
      throw new BridgeError({ message: "Brightwell's core is not reachable from this page", reason: "no_host" });
    }
    const id = this.nextId++;
    return this.exchange<T>(id, { id, name, args });
  }

  private async exchange<T>(id: number, message: object): Promise<T> {
    const raw = await this.transport!(JSON.stringify(message));
    let reply: { id?: unknown; ok?: boolean; value?: unknown; error?: BridgeErrorShape };
    try {
      reply = JSON.parse(raw);
    } catch {
      throw new BridgeError({ message: "the core sent a reply that is not JSON", reason: "bad_reply" });
    }
    if (reply.id !== id) {
      throw new BridgeError({ message: "the core answered a different call", reason: "bad_reply" });
    }
    if (reply.ok) return reply.value as T;
    throw new BridgeError(reply.error ?? { message: "the call failed", reason: "bad_reply" });
  }

  /**
   * Subscribes to a live query: `onValue` gets the current result, then every fresh one the
   * core pushes. Answers the function that ends the subscription (no value arrives after it).
   */
  subscribe<T = unknown>(
    name: string,
    params: unknown,
    onValue: (value: T) => void,
    onError: (error: BridgeError) => void = () => undefined,
  ): () => void {
    if (!this.transport) {
      onError(new BridgeError({ message: "Brightwell's core is not reachable from this page", reason: "no_host" }));
      return () => undefined;
    }
    const id = this.nextId++;
    const query: LiveQuery = { onValue: (v) => onValue(v as T), onError, pushed: false };
    this.queries.set(id, query);
    this.exchange<T>(id, { id, subscribe: name, params }).then(
      (value) => {
        if (this.queries.get(id) === query && !query.pushed) onValue(value);
      },
      (error: unknown) => {
        if (this.queries.get(id) !== query) return;
        this.queries.delete(id);
        onError(error instanceof BridgeError ? error : new BridgeError({ message: String(error) }));
      },
    );
    return () => {
      if (this.queries.get(id) !== query) return;
      this.queries.delete(id);
      this.transport!(JSON.stringify({ unsubscribe: id })).catch(() => undefined);
    };
  }

  /** Subscribes to a pushed event; answers the function that ends the subscription. */
  on(event: string, listener: EventListener): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(listener);
    return () => set.delete(listener);
  }

  /** Entry point for pushed events. Malformed messages are ignored. */
  receive(message: unknown): void {
    if (typeof message !== "object" || message === null) return;
    const { event, detail } = message as { event?: unknown; detail?: unknown };
    if (typeof event !== "string") return;
    if (event === "query") {
      this.receiveQuery(detail);
      return;
    }
    for (const listener of this.listeners.get(event) ?? []) listener(detail);
  }

  private receiveQuery(detail: unknown): void {
    if (typeof detail !== "object" || detail === null) return;
    const { id, value, error } = detail as { id?: unknown; value?: unknown; error?: BridgeErrorShape };
    const query = typeof id === "number" ? this.queries.get(id) : undefined;
    if (!query) return;
    query.pushed = true;
    if (error) query.onError(new BridgeError(error));
    else query.onValue(value);
  }
}

let shared: Bridge | null = null;

/** The one bridge of the page, created on first use and registered for pushed events. */
export function bridge(): Bridge {
  if (!shared) {
    shared = new Bridge(webkitTransport());
    const instance = shared;
    (window as unknown as WebKitHost).__bwBridge = { receive: (m) => instance.receive(m) };
    // A new page: the core drops the previous page's live queries and layout session. Messages
    // are handled in order, so this runs before anything the page asks next.
    if (instance.connected) instance.call("bridge.reset").catch(() => undefined);
  }
  return shared;
}

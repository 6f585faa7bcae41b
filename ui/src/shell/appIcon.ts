// Shows the effective logo while the main screen is up: the page's icon links point at the
// logo's drawing and the window wears the same variant. The core decides which logo
// (`app.logo` live query); this module only applies it.
import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";

export const DEFAULT_LOGO = "logo-5";

interface SavedLink {
  link: HTMLLinkElement;
  href: string | null;
  type: string | null;
}

/**
 * Applies logos to the page's icon links and the window, one call at a time: each
 * `appIcon.set` starts after the previous one ended, whatever its outcome, so quick changes
 * leave the last choice. Failures go to `report` and do not stop later calls.
 */
export class IconApplier {
  private chain: Promise<void> = Promise.resolve();
  private saved: SavedLink[] | null = null;
  private added: HTMLLinkElement | null = null;

  constructor(
    private readonly bridge: Bridge,
    private readonly doc: Document,
    private readonly report: (error: unknown) => void,
  ) {}

  /** Points every icon link at `logo`'s drawing (adding one when the page has none) and queues the window icon. */
  show(logo: string): Promise<void> {
    if (!this.saved) {
      this.saved = iconLinks(this.doc).map((link) => ({ link, href: link.getAttribute("href"), type: link.getAttribute("type") }));
      if (this.saved.length === 0) {
        this.added = this.doc.createElement("link");
        this.added.rel = "icon";
        this.doc.head.appendChild(this.added);
      }
    }
    for (const link of iconLinks(this.doc)) {
      link.setAttribute("href", `./icons/${logo}.svg`);
      link.setAttribute("type", "image/svg+xml");
    }
    return this.queue(logo);
  }

  /** Puts the links back as they were and the window back to the default logo. */
  restore(): Promise<void> {
    for (const { link, href, type } of this.saved ?? []) {
      setOrRemove(link, "href", href);
      setOrRemove(link, "type", type);
    }
    this.added?.remove();
    this.saved = null;
    this.added = null;
    return this.queue(DEFAULT_LOGO);
  }

  private queue(logo: string): Promise<void> {
    this.chain = this.chain.then(() => this.bridge.call("appIcon.set", { id: logo }).then(() => undefined, this.report));
    return this.chain;
  }
}

function iconLinks(doc: Document): HTMLLinkElement[] {
  return Array.from(doc.head.querySelectorAll("link")).filter((l) => l.rel.split(/\s+/).includes("icon"));
}

function setOrRemove(link: HTMLLinkElement, name: string, value: string | null) {
  if (value === null) link.removeAttribute(name);
  else link.setAttribute(name, value);
}

/** While mounted (the main screen), keeps the page and window showing the core's effective logo. */
export function useAppIcon(bridge: Bridge, report: (error: unknown) => void) {
  useEffect(() => {
    const applier = new IconApplier(bridge, document, report);
    const off = bridge.subscribe<string>(
      "app.logo",
      {},
      (logo) => void applier.show(logo),
      (error) => report(error),
    );
    return () => {
      off();
      void applier.restore();
    };
  }, [bridge, report]);
}

import { useEffect, useState } from "react";
import type { Bridge, BridgeError } from "../bridge/bridge";

/** The latest result of a live query, or its failure; undefined until the first result. */
export function useLive<T>(bridge: Bridge, name: string, params: unknown = {}): { value?: T; error?: BridgeError } {
  const [state, setState] = useState<{ value?: T; error?: BridgeError }>({});
  const key = JSON.stringify(params);
  useEffect(() => {
    setState({});
    return bridge.subscribe<T>(
      name,
      JSON.parse(key),
      (value) => setState({ value }),
      (error) => setState((s) => ({ ...s, error })),
    );
  }, [bridge, name, key]);
  return state;
}

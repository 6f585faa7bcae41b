import { useCallback, useEffect, useRef, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import type { LayoutState } from "./types";

export const COMPACT_QUERY = "(max-width: 767px)";

export type LayoutIntent = (name: string, args?: Record<string, unknown>) => void;

/**
 * The layout the core keeps, as a live query, and the way to change it: `intent("openView",
 * {view})` sends "layout.openView". The hook also mirrors the layout into the page address
 * (replacing the history entry), re-reads the address on back/forward, and reports the compact
 * media query to the core.
 */
export function useLayout(bridge: Bridge, onError: (message: string) => void) {
  const [layout, setLayout] = useState<LayoutState | null>(null);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  useEffect(() => {
    const off = bridge.subscribe<LayoutState>("shell.layout", {}, setLayout, (e) => errorRef.current(e.message));
    const query = window.location.search;
    if (query.length > 1) {
      bridge.call<LayoutState>("layout.applyAddress", { query }).catch(() => undefined);
    }
    const onPop = () => {
      bridge.call("layout.applyAddress", { query: window.location.search }).catch(() => undefined);
    };
    window.addEventListener("popstate", onPop);
    const media = typeof window.matchMedia === "function" ? window.matchMedia(COMPACT_QUERY) : null;
    const report = () => {
      bridge.call("layout.setCompactLayout", { compact: media?.matches ?? false }).catch(() => undefined);
    };
    if (media) {
      report();
      media.addEventListener?.("change", report);
    }
    return () => {
      off();
      window.removeEventListener("popstate", onPop);
      media?.removeEventListener?.("change", report);
    };
  }, [bridge]);

  useEffect(() => {
    if (!layout) return;
    const wanted = "?" + layout.address;
    if (window.location.search !== wanted) {
      window.history.replaceState(window.history.state, "", wanted + window.location.hash);
    }
  }, [layout?.address]);

  const intent = useCallback<LayoutIntent>(
    (name, args = {}) => {
      bridge
        .call<LayoutState>(`layout.${name}`, args)
        .then(setLayout)
        .catch((e: Error) => errorRef.current(e.message));
    },
    [bridge],
  );

  return { layout, intent };
}

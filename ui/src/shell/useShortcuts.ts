import { useEffect } from "react";
import { tinykeys } from "tinykeys";
import type { Bridge } from "../bridge/bridge";
import type { Shortcut } from "./types";

function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName);
}

/**
 * Binds the core's global shortcut table. A key press sends "shell.shortcut" with the row's
 * command; the core decides what it does (events such as zov:command-palette come back to the
 * page). Rows not marked `whileTyping` are skipped while the focus is in a text field.
 */
export function useShortcuts(bridge: Bridge, table: Shortcut[] | undefined, onError: (message: string) => void) {
  useEffect(() => {
    if (!table) return;
    const bindings: Record<string, (e: KeyboardEvent) => void> = {};
    for (const row of table) {
      bindings[row.keys] = (e) => {
        if (!row.whileTyping && isTyping(e.target)) return;
        e.preventDefault();
        bridge.call("shell.shortcut", { command: row.command }).catch((err: { message: string; reason?: string }) => {
          if (err.reason !== "no_workspace") onError(err.message);
        });
      };
    }
    return tinykeys(window, bindings);
  }, [bridge, table, onError]);
}

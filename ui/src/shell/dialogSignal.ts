import { useEffect } from "react";
import type { Bridge } from "../bridge/bridge";

/** True while the page shows a modal dialog (an element with aria-modal="true" or an open <dialog>). */
export function modalDialogOpen(root: ParentNode = document): boolean {
  return root.querySelector('[aria-modal="true"], dialog[open]') !== null;
}

/**
 * Tells the core whenever a modal dialog opens or closes, so that a workspace switch can be
 * refused while one holds a draft. Reports once at start and then on every change.
 */
export function useDialogSignal(bridge: Bridge) {
  useEffect(() => {
    let last: boolean | null = null;
    const report = () => {
      const open = modalDialogOpen();
      if (open === last) return;
      last = open;
      bridge.call("ui.dialogOpen", { open }).catch(() => undefined);
    };
    report();
    const observer = new MutationObserver(report);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-modal", "open"] });
    return () => observer.disconnect();
  }, [bridge]);
}

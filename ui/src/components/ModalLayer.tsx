import { useEffect, type FormEvent, type HTMLAttributes, type ReactNode, type Ref, type RefObject } from "react";

/**
 * The shell of every modal dialog: a "drawer-layer" with a scrim that closes on click, and a box
 * with role="dialog" or "alertdialog" and aria-modal="true". Escape closes. `keys` says which key
 * presses stay inside the box: "all", only "escape", or "none" (they bubble on to the shell).
 * `focus` is the element that gets the focus when the layer opens.
 * Thread rule: a React component, UI thread only.
 */
export interface ModalLayerProps {
  role: "dialog" | "alertdialog";
  /** The box's class. */
  className: string;
  /** Classes added to "drawer-layer", and any other props of the layer itself. */
  layerClass?: string;
  layerProps?: HTMLAttributes<HTMLDivElement> & { [data: `data-${string}`]: string };
  /** The box's element; a "form" box sends `onSubmit`. */
  as?: "div" | "aside" | "form";
  onSubmit?: (e: FormEvent<HTMLFormElement>) => void;
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  keys: "all" | "escape" | "none";
  focus?: RefObject<HTMLElement | null>;
  onClose: () => void;
  children: ReactNode;
}

export function ModalLayer({ role, className, layerClass, layerProps, as = "div", onSubmit, label, labelledBy, describedBy, keys, focus, onClose, children }: ModalLayerProps) {
  useEffect(() => focus?.current?.focus(), [focus]);
  const box = {
    className,
    role,
    "aria-modal": true,
    "aria-label": label,
    "aria-labelledby": labelledBy,
    "aria-describedby": describedBy,
    onKeyDown: (e: React.KeyboardEvent) => {
      if (keys === "all") e.stopPropagation();
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (keys === "escape") e.stopPropagation();
      onClose();
    },
  };
  return (
    <div {...layerProps} className={layerClass ? `drawer-layer ${layerClass}` : "drawer-layer"}>
      <div className="scrim" onClick={onClose} />
      {as === "form" ? (
        <form {...box} onSubmit={onSubmit}>
          {children}
        </form>
      ) : as === "aside" ? (
        <aside {...box}>{children}</aside>
      ) : (
        <div {...box}>{children}</div>
      )}
    </div>
  );
}

/** A dialog's refusal text (role="alert"), then its buttons: Cancel first, then `children`. */
export function DialogActions({
  error,
  cancelLabel = "Cancel",
  cancelRef,
  onCancel,
  children,
}: {
  error?: string | null;
  cancelLabel?: string;
  cancelRef?: Ref<HTMLButtonElement>;
  onCancel: () => void;
  children: ReactNode;
}) {
  return (
    <>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="confirm-actions">
        <button type="button" className="ghost-button" ref={cancelRef} onClick={onCancel}>
          {cancelLabel}
        </button>
        {children}
      </div>
    </>
  );
}

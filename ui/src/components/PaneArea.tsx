import { useRef, useState } from "react";
import type { LayoutIntent } from "../shell/useLayout";
import type { LayoutState, PaneState } from "../shell/types";
import { ScreenView } from "../screens/ScreenView";

interface Props {
  layout: LayoutState;
  titleOf: (pane: PaneState) => string;
  intent: LayoutIntent;
}

const KEY_STEP = 0.05;

/** One or two panes with a draggable divider; the compact layout shows only the focused pane. */
export function PaneArea({ layout, titleOf, intent }: Props) {
  const area = useRef<HTMLDivElement>(null);
  const [dragSplit, setDragSplit] = useState<number | null>(null);
  const two = layout.panes.length === 2 && !layout.compactLayout;
  const split = dragSplit ?? layout.paneSplit;
  const shown = layout.compactLayout ? layout.panes.filter((p) => p.id === layout.focusedPaneId) : layout.panes;

  const splitAt = (clientX: number) => {
    const box = area.current?.getBoundingClientRect();
    if (!box || box.width <= 0) return null;
    // The core clamps; the drag shows the same bounds so the divider never jumps on release.
    return Math.min(0.8, Math.max(0.2, (clientX - box.left) / box.width));
  };

  return (
    <div
      className="pane-area"
      ref={area}
      data-testid="pane-area"
      style={two ? { gridTemplateColumns: `${split}fr var(--divider) ${1 - split}fr` } : undefined}
    >
      {shown.map((pane, index) => {
        const focused = pane.id === layout.focusedPaneId;
        return [
          index === 1 && two ? (
            <div
              key="divider"
              className="divider"
              role="separator"
              aria-orientation="vertical"
              aria-label="Pane divider"
              aria-valuemin={20}
              aria-valuemax={80}
              aria-valuenow={Math.round(split * 100)}
              tabIndex={0}
              onPointerDown={(e) => {
                e.currentTarget.setPointerCapture?.(e.pointerId);
                setDragSplit(layout.paneSplit);
              }}
              onPointerMove={(e) => {
                if (dragSplit === null) return;
                const next = splitAt(e.clientX);
                if (next !== null) setDragSplit(next);
              }}
              onPointerUp={() => {
                if (dragSplit !== null) intent("setPaneSplit", { value: dragSplit });
                setDragSplit(null);
              }}
              onKeyDown={(e) => {
                if (e.key === "ArrowLeft") intent("setPaneSplit", { value: layout.paneSplit - KEY_STEP });
                if (e.key === "ArrowRight") intent("setPaneSplit", { value: layout.paneSplit + KEY_STEP });
              }}
            />
          ) : null,
          <div
            key={pane.id}
            className={focused && two ? "pane focused" : "pane"}
            data-testid="pane"
            data-pane-id={pane.id}
            onMouseDown={() => {
              if (!focused) intent("focusPane", { index: layout.panes.indexOf(pane) });
            }}
          >
            <div className="pane-header">
              <button
                type="button"
                className="icon-button"
                aria-label="Back"
                disabled={!pane.canGoBack}
                onClick={() => intent("paneGoBack", { paneId: pane.id })}
              >
                <span aria-hidden="true">←</span>
              </button>
              <span className="pane-title">{titleOf(pane)}</span>
              {layout.panes.length === 2 && (
                <button
                  type="button"
                  className="icon-button"
                  aria-label="Close this pane"
                  onClick={() => intent("closePane", { paneId: pane.id })}
                >
                  <span aria-hidden="true">×</span>
                </button>
              )}
            </div>
            <div className="pane-body">
              <ScreenView pane={pane} title={titleOf(pane)} />
            </div>
          </div>,
        ];
      })}
    </div>
  );
}

import { useEffect, useRef } from "react";
import { SETTINGS_PAGES } from "../shell/types";

interface Props {
  page: string;
  onPage: (page: string) => void;
  onClose: () => void;
}

/** The settings drawer's frame: the list of pages and the open page. */
export function SettingsDrawer({ page, onPage, onClose }: Props) {
  const closeButton = useRef<HTMLButtonElement>(null);
  useEffect(() => closeButton.current?.focus(), []);
  const label = SETTINGS_PAGES.find((p) => p.id === page)?.label ?? "Settings";
  return (
    <div className="drawer-layer">
      <div className="scrim" onClick={onClose} />
      <aside
        className="settings-drawer"
        role="dialog"
        aria-modal="true"
        aria-label="Settings"
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
        }}
      >
        <div className="settings-header">
          <h2>Settings</h2>
          <button type="button" className="icon-button" aria-label="Close settings" ref={closeButton} onClick={onClose}>
            <span aria-hidden="true">×</span>
          </button>
        </div>
        <div className="settings-body">
          <ul className="settings-pages">
            {SETTINGS_PAGES.map((p) => (
              <li key={p.id}>
                <button
                  type="button"
                  className={p.id === page ? "nav-item active" : "nav-item"}
                  aria-current={p.id === page ? "page" : undefined}
                  onClick={() => onPage(p.id)}
                >
                  {p.label}
                </button>
              </li>
            ))}
          </ul>
          <section className="settings-page" aria-label={label}>
            <h3>{label}</h3>
            <p className="muted">These settings arrive with their own areas.</p>
          </section>
        </div>
      </aside>
    </div>
  );
}

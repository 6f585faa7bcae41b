import { useRef } from "react";
import { ModalLayer } from "./ModalLayer";
import { SETTINGS_PAGES } from "../shell/types";

interface Props {
  page: string;
  onPage: (page: string) => void;
  onClose: () => void;
}

/** The settings drawer's frame: the list of pages and the open page. */
export function SettingsDrawer({ page, onPage, onClose }: Props) {
  const closeButton = useRef<HTMLButtonElement>(null);
  const label = SETTINGS_PAGES.find((p) => p.id === page)?.label ?? "Settings";
  return (
    <ModalLayer as="aside" role="dialog" className="settings-drawer" label="Settings" keys="none" focus={closeButton} onClose={onClose}>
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
    </ModalLayer>
  );
}

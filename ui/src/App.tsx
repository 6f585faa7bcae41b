import { useEffect, useState } from "react";
import type { Bridge } from "./bridge/bridge";
import { Sidebar, type PaneId } from "./components/Sidebar";
import { Placeholder } from "./screens/Placeholder";

interface AppInfo {
  productName: string;
  version: string;
}

export function App({ bridge }: { bridge: Bridge }) {
  const [pane, setPane] = useState<PaneId>("today");
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);
  const [links, setLinks] = useState<string[]>([]);

  useEffect(() => {
    let live = true;
    bridge
      .call<AppInfo>("app.info")
      .then((value) => live && setInfo(value))
      .catch((e: Error) => live && setInfoError(e.message));
    bridge
      .call<string[] | null>("signInLinks.current")
      .then((value) => live && value && setLinks((old) => [...old, ...value]))
      .catch(() => undefined);
    const off = bridge.on("signInLinks.newLink", (detail) => {
      if (Array.isArray(detail)) setLinks((old) => [...old, ...detail.map(String)]);
    });
    return () => {
      live = false;
      off();
    };
  }, [bridge]);

  return (
    <div className="frame">
      <Sidebar current={pane} onSelect={setPane} />
      <main className="pane" aria-live="polite">
        <Placeholder pane={pane} />
      </main>
      <footer className="status">
        <span data-testid="app-info">
          {info ? `${info.productName} ${info.version}` : infoError ? `Core not reachable: ${infoError}` : "Connecting…"}
        </span>
        <span data-testid="sign-in-links" data-count={links.length}>
          {links.length > 0 ? `Sign-in link received (${links.length})` : ""}
        </span>
      </footer>
    </div>
  );
}

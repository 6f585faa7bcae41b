import { useCallback, useEffect, useState } from "react";
import type { Bridge } from "./bridge/bridge";
import { BlockedScreen } from "./components/BlockedScreen";
import { EntryScreen } from "./components/EntryScreen";
import { useDialogSignal } from "./shell/dialogSignal";
import { Shell } from "./shell/Shell";
import type { WorkspaceState } from "./shell/types";
import { useLive } from "./shell/useLive";

interface AppInfo {
  productName: string;
  version: string;
}

export function App({ bridge }: { bridge: Bridge }) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [infoError, setInfoError] = useState<string | null>(null);
  const [links, setLinks] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const workspace = useLive<WorkspaceState>(bridge, "workspace.current");
  const onNotice = useCallback((message: string) => setNotice(message), []);
  useDialogSignal(bridge);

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

  const current = workspace.value;
  return (
    <div className="app">
      {current?.state === "open" ? (
        <Shell bridge={bridge} workspaceName={current.name} onNotice={onNotice} />
      ) : current?.state === "entry" ? (
        <EntryScreen bridge={bridge} startError={current.error} />
      ) : current?.state === "blocked" ? (
        <BlockedScreen title={current.title} text={current.text} reason={current.reason} />
      ) : (
        <main className="loading" aria-busy={!workspace.error}>
          {workspace.error && <p className="muted">{workspace.error.message}</p>}
        </main>
      )}
      <footer className="status">
        <span data-testid="app-info">
          {info ? `${info.productName} ${info.version}` : infoError ? `Core not reachable: ${infoError}` : "Connecting…"}
        </span>
        <span role="status" className="notice">
          {notice}
        </span>
        <span data-testid="sign-in-links" data-count={links.length}>
          {links.length > 0 ? `Sign-in link received (${links.length})` : ""}
        </span>
      </footer>
    </div>
  );
}

import { useCallback, useEffect, useMemo, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { CommandPalette } from "../components/CommandPalette";
import { PaneArea } from "../components/PaneArea";
import { SettingsDrawer } from "../components/SettingsDrawer";
import { Sidebar } from "../components/Sidebar";
import { TopBar } from "../components/TopBar";
import { CaptureDialog } from "../planner/CaptureDialog";
import { PlannerProvider, type PlannerEnv } from "../planner/env";
import { SidebarTree } from "../planner/SidebarTree";
import type { PlannerSettings, SidebarTreeData } from "../planner/types";
import "../planner/planner.css";
import type { CommandList, PaneState, Shortcut } from "./types";
import { useLayout } from "./useLayout";
import { useAppIcon } from "./appIcon";
import { useLive } from "./useLive";
import { useShortcuts } from "./useShortcuts";

interface Props {
  bridge: Bridge;
  workspaceName: string;
  onNotice: (message: string) => void;
}

/** The frame of an open workspace: top bar, sidebar, panes, settings drawer and palette. */
// Icon failures are reported, never shown as a blocking error.
function reportIconError(error: unknown) {
  console.warn("the window icon was not changed:", error);
}

/** Tells the host once, after the first frame that shows the workspace's data is painted. */
function useFirstScreenSignal(bridge: Bridge, ready: boolean) {
  useEffect(() => {
    if (!ready || firstScreenSent) return;
    firstScreenSent = true;
    requestAnimationFrame(() => {
      bridge.call("app.firstScreen").catch(() => undefined);
    });
  }, [bridge, ready]);
}
let firstScreenSent = false;

export function Shell({ bridge, workspaceName, onNotice }: Props) {
  const { layout, intent } = useLayout(bridge, onNotice);
  useAppIcon(bridge, reportIconError);
  const commands = useLive<CommandList>(bridge, "shell.commands").value;
  const [shortcuts, setShortcuts] = useState<Shortcut[]>();
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [captureOpen, setCaptureOpen] = useState(false);
  const tree = useLive<SidebarTreeData>(bridge, "planner.sidebar").value;
  const plannerSettings = useLive<PlannerSettings>(bridge, "planner.settings").value;
  const planner = useMemo<PlannerEnv>(() => ({ bridge, intent, notify: onNotice }), [bridge, intent, onNotice]);

  useEffect(() => {
    let live = true;
    bridge
      .call<Shortcut[]>("shell.shortcuts")
      .then((table) => live && setShortcuts(table))
      .catch(() => undefined);
    const off = bridge.on("zov:command-palette", () => setPaletteOpen(true));
    const offCapture = bridge.on("zov:capture", () => setCaptureOpen(true));
    return () => {
      live = false;
      off();
      offCapture();
    };
  }, [bridge]);
  useShortcuts(bridge, shortcuts, onNotice);
  useFirstScreenSignal(bridge, Boolean(layout && tree));

  const titleOf = useCallback(
    (pane: PaneState) => {
      for (const group of commands?.groups ?? []) {
        for (const item of group.items) {
          if (!pane.detail && pane.view === "actions" && item.perspective === pane.perspective) return item.label;
          if (item.view === pane.view && (pane.view !== "actions" || pane.detail)) return item.label;
        }
      }
      return pane.view === "actions" ? "Actions" : pane.view.charAt(0).toUpperCase() + pane.view.slice(1);
    },
    [commands],
  );

  if (!layout) return <main className="loading" aria-busy="true" />;
  const focused = layout.panes.find((p) => p.id === layout.focusedPaneId);
  const sidebarShown = layout.compactLayout || !layout.sidebarCollapsed;
  return (
    <div className={layout.compactLayout ? "shell compact" : "shell"}>
      <TopBar
        bridge={bridge}
        workspaceName={workspaceName}
        compact={layout.compactLayout}
        panes={layout.panes.length}
        onMenu={() =>
          layout.compactLayout
            ? intent("setDrawerOpen", { open: !layout.drawerOpen })
            : intent("setField", { name: "sidebarCollapsed", value: !layout.sidebarCollapsed })
        }
        onPalette={() => setPaletteOpen(true)}
        onSplit={() => intent("toggleSplit")}
        onSettings={() => intent("openSettings")}
      />
      <div className="shell-body">
        {sidebarShown && (
          <Sidebar
            commands={commands}
            focused={focused}
            selectedToken={layout.selectedNavToken}
            width={layout.sidebarWidth}
            compact={layout.compactLayout}
            open={layout.drawerOpen}
            onNavigate={(token) => intent("navigate", { token })}
            onClose={() => intent("setDrawerOpen", { open: false })}
            counts={tree ? { "list:inbox": tree.totals.inbox } : undefined}
          >
            {plannerSettings && (
              <SidebarTree
                tree={tree}
                settings={plannerSettings}
                focused={focused}
                onOpen={(kind, id) => intent("openDetail", { detail: { kind, id }, token: `${kind}:${id}` })}
              />
            )}
          </Sidebar>
        )}
        <PlannerProvider value={planner}>
          <PaneArea layout={layout} titleOf={titleOf} intent={intent} />
        </PlannerProvider>
      </div>
      {layout.settingsOpen && (
        <SettingsDrawer
          page={layout.settingsPage}
          onPage={(page) => intent("setSettingsPage", { page })}
          onClose={() => intent("closeSettings")}
        />
      )}
      {captureOpen && <CaptureDialog bridge={bridge} onClose={() => setCaptureOpen(false)} />}
      <CommandPalette
        open={paletteOpen}
        commands={commands}
        onOpenChange={setPaletteOpen}
        onRun={(token) => intent("navigate", { token })}
      />
    </div>
  );
}

import { useState } from "react";
import { useLive } from "../shell/useLive";
import { ActionList } from "./ActionList";
import { usePlanner, useSend } from "./env";
import type { ListName, ListResult } from "./types";

export function openDetail(intent: ReturnType<typeof usePlanner>["intent"], kind: string, id: string) {
  intent("openDetail", { detail: { kind, id }, token: `${kind}:${id}` });
}

/** The Inbox: "<n> unfiled", the core's banner, and the unfiled actions. */
export function InboxScreen({ title }: { title: string }) {
  const { bridge, intent } = usePlanner();
  const send = useSend();
  const inbox = useLive<ListResult | null>(bridge, "planner.list", { list: "inbox" });
  const [walking, setWalking] = useState(false);
  const value = inbox.value;

  const makeBeside = async (call: "planner.createProject" | "planner.createCategory", kind: string) => {
    const made = await send<{ id: string }>(call, call === "planner.createProject" ? { blockType: "project" } : {});
    if (made?.id) intent("openDetailBeside", { detail: { kind, id: made.id }, token: `${kind}:${made.id}`, view: "inbox" });
  };

  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        {value && (
          <span className="screen-count" data-testid="inbox-count">
            {value.count} unfiled
          </span>
        )}
      </header>
      {inbox.error && !value && <p className="muted">{inbox.error.message}</p>}
      {value?.banner && (
        <div className={`planner-banner banner-${value.banner.kind}`} role="note" data-testid="inbox-banner">
          <p>{value.banner.text}</p>
          <div className="banner-buttons">
            {value.banner.kind === "nowhere" ? (
              <>
                <button type="button" className="ghost-button outlined" onClick={() => void makeBeside("planner.createProject", "zov_block")}>
                  New project
                </button>
                <button type="button" className="ghost-button outlined" onClick={() => void makeBeside("planner.createCategory", "category")}>
                  New category
                </button>
              </>
            ) : (
              <button type="button" className="ghost-button outlined" aria-keyshortcuts="/" onClick={() => setWalking(true)}>
                Move to…
              </button>
            )}
          </div>
        </div>
      )}
      {value && (
        <ActionList
          rows={value.rows}
          list="inbox"
          label="Inbox actions"
          alwaysControls
          emptyText={value.emptyText}
          walkMove={walking}
          onWalkEnd={() => setWalking(false)}
        />
      )}
    </section>
  );
}

const PERSPECTIVE_LISTS: Record<string, ListName> = { today: "today", weekly: "weekly", all_actions: "all" };

/** The built-in action perspectives: Today (with past, or only today), This week and All actions. */
export function ActionsScreen({ title, perspective }: { title: string; perspective: string | undefined }) {
  const { bridge } = usePlanner();
  const base = PERSPECTIVE_LISTS[perspective ?? "all_actions"] ?? "all";
  const [todayOnly, setTodayOnly] = useState(false);
  const list: ListName = base === "today" && todayOnly ? "todayOnly" : base;
  const result = useLive<ListResult | null>(bridge, "planner.list", { list });
  const value = result.value;
  return (
    <section className="screen planner-screen" aria-label={title}>
      <header className="screen-header">
        <h1 className="screen-title">{title}</h1>
        {base === "today" && (
          <div className="segmented" role="group" aria-label="Which deadlines">
            <button type="button" aria-pressed={!todayOnly} onClick={() => setTodayOnly(false)}>
              Today + past
            </button>
            <button type="button" aria-pressed={todayOnly} onClick={() => setTodayOnly(true)}>
              Today
            </button>
          </div>
        )}
      </header>
      {result.error && !value && <p className="muted">{result.error.message}</p>}
      {value && <ActionList rows={value.rows} list={list} label={`${title} actions`} showContext emptyText={value.emptyText} />}
    </section>
  );
}

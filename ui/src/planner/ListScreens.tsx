import { useState } from "react";
import { useLive } from "../shell/useLive";
import { ActionList } from "./ActionList";
import { usePlanner, useSend } from "./env";
import type { GroupedResult, ListName, ListResult } from "./types";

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

/**
 * The built-in action perspectives: Today (with past, or only today), This week and All actions.
 * All actions can group its rows under categories and projects ("Group by category", on by
 * default) and order them by importance; both choices last for the session of the screen.
 */
export function ActionsScreen({ title, perspective }: { title: string; perspective: string | undefined }) {
  const base = PERSPECTIVE_LISTS[perspective ?? "all_actions"] ?? "all";
  const [todayOnly, setTodayOnly] = useState(false);
  const [grouped, setGrouped] = useState(true);
  const [byImportance, setByImportance] = useState(false);
  const list: ListName = base === "today" && todayOnly ? "todayOnly" : base;
  const showGroups = base === "all" && grouped;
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
        {base === "all" && (
          <div className="header-tools">
            <label className="check">
              <input type="checkbox" checked={grouped} onChange={(e) => setGrouped(e.target.checked)} />
              Group by category
            </label>
            {grouped && (
              <label className="check">
                <input type="checkbox" checked={byImportance} onChange={(e) => setByImportance(e.target.checked)} />
                Sort by importance
              </label>
            )}
          </div>
        )}
      </header>
      {showGroups ? <GroupedActions list={base} sortByImportance={byImportance} /> : <FlatActions list={list} title={title} />}
    </section>
  );
}

function FlatActions({ list, title }: { list: ListName; title: string }) {
  const { bridge } = usePlanner();
  const result = useLive<ListResult | null>(bridge, "planner.list", { list });
  const value = result.value;
  return (
    <>
      {result.error && !value && <p className="muted">{result.error.message}</p>}
      {value && (
        <ActionList rows={value.rows} list={list} label={`${title} actions`} showContext emptyText={value.emptyText} reorderHint={value.reorderHint} />
      )}
    </>
  );
}

/**
 * The grouped list as the core serves it (planner.grouped): a heading per category, then the
 * Inbox; under each, a heading per project with its rows, then the group's loose rows. Each block
 * of rows is its own ActionList, so new actions and moves stay in that project or category.
 */
function GroupedActions({ list, sortByImportance }: { list: ListName; sortByImportance: boolean }) {
  const { bridge, intent } = usePlanner();
  const result = useLive<GroupedResult | null>(bridge, "planner.grouped", { list, sortByImportance });
  const value = result.value;
  if (result.error && !value) return <p className="muted">{result.error.message}</p>;
  if (!value) return null;
  if (value.groups.length === 0) return <ActionList rows={[]} list={list} label="All actions" />;
  return (
    <div className="action-groups">
      {value.groups.map((g) => (
        <section key={g.id ?? "inbox"} className="action-group" data-testid="action-group" data-kind={g.kind} aria-label={g.name}>
          <h2 className={`group-heading kind-${g.kind}`}>
            {g.kind === "category" && g.id ? (
              <button type="button" className="group-link" onClick={() => openDetail(intent, "category", g.id!)}>
                <span className="kind-dot" aria-hidden="true" />
                {g.name || "Untitled"}
              </button>
            ) : (
              <span className="group-link">
                <span className="kind-dot" aria-hidden="true" />
                {g.name}
              </span>
            )}
          </h2>
          {g.projects.map((p) => (
            <div key={p.id} className="action-group-project" data-testid="group-project">
              <h3 className={`group-subheading kind-${p.blockType}`} data-kind={p.blockType}>
                <button type="button" className="group-link" onClick={() => openDetail(intent, "zov_block", p.id)}>
                  <span className="kind-dot" aria-hidden="true" />
                  {p.title || "Untitled"}
                </button>
              </h3>
              <ActionList rows={p.rows} list="project" listId={p.id} label={`${p.title || "Untitled"} actions`} />
            </div>
          ))}
          {g.loose.length > 0 && (
            <ActionList
              rows={g.loose}
              list={g.kind === "category" ? "category" : "inbox"}
              listId={g.kind === "category" ? g.id : null}
              label={`${g.name} actions`}
            />
          )}
        </section>
      ))}
    </div>
  );
}

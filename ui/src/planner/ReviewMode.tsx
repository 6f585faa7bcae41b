import { useEffect, useState } from "react";
import { useLive } from "../shell/useLive";
import { ActionList } from "./ActionList";
import { errorText, usePlanner, useSend } from "./env";
import { openDetail } from "./ListScreens";
import type { ListResult, ReviewCategory, ReviewProject, ReviewSet } from "./types";

/*
 * The weekly project review. The core serves what there is to review (planner.review: categories
 * in review order, their projects, what was reviewed today) and writes the reviews
 * (planner.markReviewed, planner.resetReviews); this page keeps which projects the user chose and
 * where the pass stands.
 */

// The choice outlives the page for the rest of the session: the next review starts from it.
let sessionChoice: string[] | null = null;

/** Forgets the session's choice, so the next review starts from "everything not reviewed today". */
export function forgetReviewChoice() {
  sessionChoice = null;
}

/** One stop of a pass: a chosen project under the category it is walked in. */
interface Step {
  category: ReviewCategory;
  project: ReviewProject;
}

type Stage = { kind: "choose" } | { kind: "walk"; steps: Step[]; at: number } | { kind: "finished"; walked: number };

function projectIds(review: ReviewSet): string[] {
  return [...new Set(review.categories.flatMap((c) => c.projects.map((p) => p.id)))];
}

function openText(open: number) {
  return open > 0 ? `${open} open` : "nothing open";
}

/**
 * The chosen projects category by category, in the core's order. A project listed under two
 * categories is walked once, under the first.
 */
function passSteps(review: ReviewSet, chosen: Set<string>): Step[] {
  const seen = new Set<string>();
  const steps: Step[] = [];
  for (const category of review.categories) {
    for (const project of category.projects) {
      if (!chosen.has(project.id) || seen.has(project.id)) continue;
      seen.add(project.id);
      steps.push({ category, project });
    }
  }
  return steps;
}

/** The review inside the Projects pane: the choice first, then the pass; onClose goes back. */
export function ReviewMode({ onClose }: { onClose: () => void }) {
  const { bridge } = usePlanner();
  const review = useLive<ReviewSet>(bridge, "planner.review");
  const [stage, setStage] = useState<Stage>({ kind: "choose" });
  const [chosen, setChosenState] = useState<Set<string> | null>(() => (sessionChoice ? new Set(sessionChoice) : null));
  const value = review.value;

  const setChosen = (next: Set<string>) => {
    sessionChoice = [...next];
    setChosenState(next);
  };

  // The first review of the session chooses everything not reviewed today.
  useEffect(() => {
    if (chosen !== null || !value) return;
    const fresh = value.categories.flatMap((c) => c.projects.filter((p) => !p.reviewedToday).map((p) => p.id));
    const next = new Set(fresh);
    sessionChoice = [...next];
    setChosenState(next);
  }, [chosen, value]);

  if (review.error && !value) {
    return (
      <section className="screen planner-screen review" aria-label="Review projects">
        <p className="muted">{review.error.message}</p>
      </section>
    );
  }
  if (!value || chosen === null) return <section className="screen planner-screen review" aria-label="Review projects" aria-busy="true" />;

  if (stage.kind === "walk") {
    return (
      <ReviewPass
        review={value}
        steps={stage.steps}
        at={stage.at}
        onMove={(at) => setStage(at >= stage.steps.length ? { kind: "finished", walked: stage.steps.length } : { kind: "walk", steps: stage.steps, at })}
        onEnd={() => setStage({ kind: "choose" })}
      />
    );
  }
  if (stage.kind === "finished") {
    return (
      <section className="screen planner-screen review" aria-label="Review projects">
        <header className="screen-header">
          <h1 className="screen-title">Review finished</h1>
        </header>
        <p className="muted" data-testid="review-finished">
          {stage.walked === 1 ? "1 project walked." : `${stage.walked} projects walked.`}
        </p>
        <div className="review-buttons">
          <button type="button" className="ghost-button outlined" onClick={() => setStage({ kind: "choose" })}>
            Choose again
          </button>
          <button type="button" className="primary-button small" onClick={onClose}>
            Back to projects
          </button>
        </div>
      </section>
    );
  }
  return (
    <ReviewChooser
      review={value}
      chosen={chosen}
      onChoose={setChosen}
      onStart={() => {
        const steps = passSteps(value, chosen);
        if (steps.length > 0) setStage({ kind: "walk", steps, at: 0 });
      }}
      onClose={onClose}
    />
  );
}

function ReviewChooser({
  review,
  chosen,
  onChoose,
  onStart,
  onClose,
}: {
  review: ReviewSet;
  chosen: Set<string>;
  onChoose: (next: Set<string>) => void;
  onStart: () => void;
  onClose: () => void;
}) {
  const send = useSend();
  const all = projectIds(review);
  // Only projects still listed count; a remembered id whose project is gone (or archived) is not.
  const count = all.filter((id) => chosen.has(id)).length;
  const anyReviewed = review.reviewedToday > 0 || review.categories.some((c) => c.reviewedToday);
  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    onChoose(next);
  };
  return (
    <section className="screen planner-screen review" aria-label="Review projects">
      <header className="screen-header">
        <h1 className="screen-title">What are you reviewing?</h1>
        <div className="header-tools">
          <button type="button" className="ghost-button outlined" onClick={onClose}>
            Back to projects
          </button>
        </div>
      </header>
      {review.categories.length === 0 ? (
        review.emptyText && <p className="empty-text">{review.emptyText}</p>
      ) : (
        <>
          <div className="review-tools">
            <span className="screen-count" data-testid="review-count">
              {`${count} of ${review.totalProjects} projects`}
              {review.reviewedToday > 0 && `, ${review.reviewedToday} already reviewed today`}
            </span>
            <button type="button" className="ghost-button" onClick={() => onChoose(new Set(all))}>
              Select all
            </button>
            <button type="button" className="ghost-button" onClick={() => onChoose(new Set())}>
              None
            </button>
            {anyReviewed && (
              <button type="button" className="ghost-button danger-text" onClick={() => void send("planner.resetReviews", {})}>
                Reset all reviews
              </button>
            )}
            <button type="button" className="primary-button small review-start" disabled={count === 0} onClick={onStart}>
              {count === 1 ? "Review 1 project" : `Review ${count} projects`}
            </button>
          </div>
          <ul className="review-list" aria-label="Categories to review">
            {review.categories.map((c) => (
              <li key={c.id} className="review-category kind-category" data-testid="review-category" data-id={c.id}>
                <div className="review-category-head">
                  <span className="kind-dot" aria-hidden="true" />
                  <span className="record-title">{c.name || "Untitled"}</span>
                  {c.reviewedToday && <span className="chip">reviewed today</span>}
                </div>
                <ul className="record-list compact" aria-label={`Projects in ${c.name || "Untitled"}`}>
                  {c.projects.map((p) => (
                    <li key={p.id} className="record-row review-project-row" data-testid="review-project" data-id={p.id}>
                      <label className={`review-pick kind-${p.blockType}`}>
                        <input type="checkbox" checked={chosen.has(p.id)} onChange={(e) => toggle(p.id, e.target.checked)} />
                        <span className="kind-dot" aria-hidden="true" />
                        <span className="record-title">{p.title || "Untitled"}</span>
                      </label>
                      <span className="record-meta">
                        {p.reviewedToday && <span className="chip">reviewed today</span>}
                        <span className="chip">{openText(p.open)}</span>
                      </span>
                    </li>
                  ))}
                </ul>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}

/** One project of the pass at a time, with its category above it. */
function ReviewPass({
  review,
  steps,
  at,
  onMove,
  onEnd,
}: {
  review: ReviewSet;
  steps: Step[];
  at: number;
  onMove: (at: number) => void;
  onEnd: () => void;
}) {
  const { bridge, intent, notify } = usePlanner();
  const send = useSend();
  const step = steps[at];
  // The names, counts and review marks as they are now; the pass itself keeps its projects.
  const category = review.categories.find((c) => c.id === step.category.id) ?? step.category;
  const project = category.projects.find((p) => p.id === step.project.id) ?? step.project;
  const actions = useLive<ListResult | null>(bridge, "planner.list", { list: "project", id: project.id });
  const open = (actions.value?.rows ?? []).filter((r) => !r.done);
  const title = project.title || "Untitled";

  const markProject = async () => {
    // A refusal is shown on the status line and the pass stays on this project.
    try {
      await bridge.call("planner.markReviewed", { kind: "project", id: project.id });
    } catch (e) {
      notify(errorText(e));
      return;
    }
    onMove(at + 1);
  };

  return (
    <section className="screen planner-screen review" aria-label="Review projects">
      <header className="screen-header">
        <h1 className="screen-title">Review</h1>
        <span className="screen-count" data-testid="review-progress">
          {`Project ${at + 1} of ${steps.length}`}
        </span>
        <div className="header-tools">
          <button type="button" className="ghost-button outlined" onClick={onEnd}>
            End review
          </button>
        </div>
      </header>
      <div className="review-category-head kind-category" data-testid="review-step-category" data-id={category.id}>
        <span className="kind-dot" aria-hidden="true" />
        <span className="record-title">{category.name || "Untitled"}</span>
        {category.reviewedToday ? (
          <span className="chip">reviewed today</span>
        ) : (
          <button type="button" className="ghost-button outlined" onClick={() => void send("planner.markReviewed", { kind: "category", id: category.id })}>
            Mark category reviewed
          </button>
        )}
      </div>
      <article className={`review-step kind-${project.blockType}`} aria-label={title} data-testid="review-step" data-id={project.id}>
        <div className="review-step-head">
          <span className="kind-dot" aria-hidden="true" />
          <h2 className="review-step-title">{title}</h2>
          <span className="chip" data-testid="review-open">
            {openText(project.open)}
          </span>
          {project.reviewedToday && <span className="chip">reviewed today</span>}
          <button type="button" className="ghost-button" onClick={() => openDetail(intent, "zov_block", project.id)}>
            Open project
          </button>
        </div>
        {actions.error && !actions.value && <p className="muted">{actions.error.message}</p>}
        {actions.value && <ActionList key={project.id} rows={open} list="project" listId={project.id} label={`${title} actions`} emptyText={actions.value.emptyText} />}
      </article>
      <div className="review-buttons">
        <button type="button" className="ghost-button outlined" disabled={at === 0} onClick={() => onMove(at - 1)}>
          Previous
        </button>
        <button type="button" className="ghost-button outlined" onClick={() => onMove(at + 1)}>
          {at + 1 < steps.length ? "Next" : "Finish"}
        </button>
        <button type="button" className="primary-button small" onClick={() => void markProject()}>
          Mark reviewed
        </button>
      </div>
    </section>
  );
}

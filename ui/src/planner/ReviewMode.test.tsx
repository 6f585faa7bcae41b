import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { actionRow, listResult, PLANNER_SETTINGS, reviewProject, reviewSet } from "../test/fakeCore";
import { renderPlanner } from "../test/plannerHarness";
import { ProjectsScreen } from "./Records";
import { forgetReviewChoice, ReviewMode } from "./ReviewMode";

// Home: kitchen (2 open), gate (reviewed today). Work: launch (a responsibility) and the kitchen
// again, since it sits in both categories; it counts once.
const KITCHEN = reviewProject("p1", "Paint the kitchen", { open: 2 });
const GATE = reviewProject("p2", "Fix the gate", { reviewedToday: true });
const LAUNCH = reviewProject("p3", "Launch", { open: 1, blockType: "responsibility" });
const REVIEW = reviewSet([
  { id: "c1", name: "Home", projects: [KITCHEN, GATE] },
  { id: "c2", name: "Work", projects: [LAUNCH, KITCHEN] },
]);

const PROJECT_ACTIONS = listResult("project", [
  actionRow("a1", { title: "Buy paint", projectId: "p1", scope: "block" }),
  actionRow("a2", { title: "Pick a colour", projectId: "p1", scope: "block", done: true }),
]);

function setup(review: unknown = REVIEW, calls: Record<string, unknown> = {}) {
  let closed = 0;
  const harness = renderPlanner(<ReviewMode onClose={() => closed++} />, calls, {
    "planner.review": review,
    "planner.list": PROJECT_ACTIONS,
    "planner.settings": PLANNER_SETTINGS,
  });
  return { ...harness, closed: () => closed };
}

const countText = () => screen.getByTestId("review-count").textContent;
const startButton = () => screen.getByRole("button", { name: /^Review \d+ projects?$/ });
const checked = () =>
  screen.getAllByTestId("review-project").map((row) => [row.dataset.id, (within(row).getByRole("checkbox") as HTMLInputElement).checked]);

beforeEach(() => forgetReviewChoice());

describe("Review mode: choosing what to review", () => {
  it("lists every category with its projects, their open counts and today's reviews", async () => {
    setup();
    await screen.findByRole("heading", { name: "What are you reviewing?" });
    const categories = screen.getAllByTestId("review-category");
    expect(categories.map((c) => c.dataset.id)).toEqual(["c1", "c2"]);
    const rows = screen.getAllByTestId("review-project").map((r) => [r.dataset.id, r.textContent]);
    expect(rows).toEqual([
      ["p1", "Paint the kitchen2 open"],
      ["p2", "Fix the gatereviewed todaynothing open"],
      ["p3", "Launch1 open"],
      ["p1", "Paint the kitchen2 open"],
    ]);
  });

  const cases: { name: string; review: ReturnType<typeof reviewSet>; count: string; start: string; reset: boolean }[] = [
    {
      name: "some reviewed today: the rest is chosen, and the suffix and reset are shown",
      review: REVIEW,
      count: "2 of 3 projects, 1 already reviewed today",
      start: "Review 2 projects",
      reset: true,
    },
    {
      name: "one left to review: the start button is singular",
      review: reviewSet([{ id: "c1", name: "Home", projects: [KITCHEN, GATE] }]),
      count: "1 of 2 projects, 1 already reviewed today",
      start: "Review 1 project",
      reset: true,
    },
    {
      name: "nothing reviewed today: everything chosen, no suffix, no reset",
      review: reviewSet([{ id: "c1", name: "Home", projects: [KITCHEN, LAUNCH] }]),
      count: "2 of 2 projects",
      start: "Review 2 projects",
      reset: false,
    },
    {
      name: "only a category reviewed today: reset is still offered",
      review: reviewSet([{ id: "c1", name: "Home", reviewedToday: true, projects: [KITCHEN] }]),
      count: "1 of 1 projects",
      start: "Review 1 project",
      reset: true,
    },
  ];
  it.each(cases)("$name", async ({ review, count, start, reset }) => {
    setup(review);
    await waitFor(() => expect(countText()).toBe(count));
    expect(startButton().textContent).toBe(start);
    expect(screen.queryByRole("button", { name: "Reset all reviews" }) !== null).toBe(reset);
  });

  it("chooses everything not reviewed today the first time, then Select all, None and single picks", async () => {
    setup();
    await waitFor(() => expect(checked()).toEqual([["p1", true], ["p2", false], ["p3", true], ["p1", true]]));
    fireEvent.click(screen.getByRole("button", { name: "Select all" }));
    expect(countText()).toBe("3 of 3 projects, 1 already reviewed today");
    expect(startButton().textContent).toBe("Review 3 projects");
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    expect(countText()).toBe("0 of 3 projects, 1 already reviewed today");
    expect(startButton()).toHaveProperty("disabled", true);
    // The kitchen is listed twice: picking it under Work picks the one project, counted once.
    fireEvent.click(within(screen.getByRole("list", { name: "Projects in Work" })).getByRole("checkbox", { name: "Paint the kitchen" }));
    expect(checked()).toEqual([["p1", true], ["p2", false], ["p3", false], ["p1", true]]);
    expect(startButton().textContent).toBe("Review 1 project");
  });

  it("keeps the previous choice for the next review of the session", async () => {
    const first = setup();
    await waitFor(() => expect(countText()).toBe("2 of 3 projects, 1 already reviewed today"));
    fireEvent.click(screen.getByRole("button", { name: "None" }));
    fireEvent.click(screen.getAllByRole("checkbox", { name: "Fix the gate" })[0]);
    first.view.unmount();
    setup();
    await waitFor(() => expect(checked()).toEqual([["p1", false], ["p2", true], ["p3", false], ["p1", false]]));
    expect(countText()).toBe("1 of 3 projects, 1 already reviewed today");
  });

  it("resets today's reviews through the core", async () => {
    const { core } = setup(REVIEW, { "planner.resetReviews": null });
    fireEvent.click(await screen.findByRole("button", { name: "Reset all reviews" }));
    await waitFor(() => expect(core.calls("planner.resetReviews")).toEqual([{}]));
  });

  it("says there is nothing to walk without categories", async () => {
    setup(reviewSet([]));
    await screen.findByText("No categories yet. A review walks categories and the projects in them.");
    expect(screen.queryByRole("button", { name: /^Review \d+ projects?$/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Select all" })).toBeNull();
  });
});

describe("Review mode: the pass", () => {
  it("walks the chosen projects category by category, marking each reviewed and moving on", async () => {
    const { core } = setup(REVIEW, { "planner.markReviewed": null });
    fireEvent.click(await screen.findByRole("button", { name: "Review 2 projects" }));
    let step = await screen.findByTestId("review-step");
    expect([step.dataset.id, screen.getByTestId("review-step-category").dataset.id]).toEqual(["p1", "c1"]);
    expect(screen.getByTestId("review-progress").textContent).toBe("Project 1 of 2");
    expect(within(step).getByTestId("review-open").textContent).toBe("2 open");
    // Only the open actions are listed, in the project's own list.
    await waitFor(() => expect(within(step).getAllByTestId("action-row").map((r) => r.dataset.id)).toEqual(["a1"]));
    expect(core.sent.filter((m) => m.subscribe === "planner.list").map((m) => m.params)).toEqual([{ list: "project", id: "p1" }]);

    fireEvent.click(screen.getByRole("button", { name: "Mark reviewed" }));
    await waitFor(() => expect(screen.getByTestId("review-step").dataset.id).toBe("p3"));
    expect(core.calls("planner.markReviewed")).toEqual([{ kind: "project", id: "p1" }]);
    // Work is next; the kitchen was walked under Home and is not walked again, the gate was left out.
    expect(screen.getByTestId("review-step-category").dataset.id).toBe("c2");
    expect(screen.getByTestId("review-progress").textContent).toBe("Project 2 of 2");
    step = screen.getByTestId("review-step");
    expect(within(step).getByTestId("review-open").textContent).toBe("1 open");
    // The action list follows the project on screen. Its subscription is sent by the new step's
    // effect, which React may run after the step is drawn: wait for the message itself.
    await waitFor(() =>
      expect(core.sent.filter((m) => m.subscribe === "planner.list").map((m) => m.params)).toEqual([
        { list: "project", id: "p1" },
        { list: "project", id: "p3" },
      ]),
    );

    fireEvent.click(screen.getByRole("button", { name: "Mark category reviewed" }));
    fireEvent.click(screen.getByRole("button", { name: "Mark reviewed" }));
    await screen.findByTestId("review-finished");
    expect(core.calls("planner.markReviewed")).toEqual([
      { kind: "project", id: "p1" },
      { kind: "category", id: "c2" },
      { kind: "project", id: "p3" },
    ]);
    expect(screen.getByTestId("review-finished").textContent).toBe("2 projects walked.");
  });

  it("moves on without a review on Next, and stays on the project when marking is refused", async () => {
    const { core, notices } = setup(REVIEW, {
      "planner.markReviewed": () => {
        throw { message: "This project is no longer available.", reason: "not_found" };
      },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Review 2 projects" }));
    await screen.findByTestId("review-step");
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByTestId("review-step").dataset.id).toBe("p3");
    await within(screen.getByTestId("review-step")).findAllByTestId("action-row");
    expect(core.calls("planner.markReviewed")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Mark reviewed" }));
    await waitFor(() => expect(notices).toEqual(["This project is no longer available."]));
    expect(screen.getByTestId("review-step").dataset.id).toBe("p3");
    fireEvent.click(screen.getByRole("button", { name: "Previous" }));
    expect(screen.getByTestId("review-step").dataset.id).toBe("p1");
    await within(screen.getByTestId("review-step")).findAllByTestId("action-row");
  });
});

describe("Review mode: the entry on the Projects screen", () => {
  function projectsScreen(depthReviewMode: boolean) {
    return renderPlanner(<ProjectsScreen title="Projects" />, {}, {
      "planner.projects": [],
      "planner.review": REVIEW,
      "planner.settings": { ...PLANNER_SETTINGS, depthReviewMode },
    });
  }

  it("opens the review in the pane and comes back", async () => {
    projectsScreen(true);
    fireEvent.click(await screen.findByRole("button", { name: "Review projects" }));
    await screen.findByRole("heading", { name: "What are you reviewing?" });
    fireEvent.click(screen.getByRole("button", { name: "Back to projects" }));
    expect(screen.getByRole("heading", { name: "Projects" })).toBeTruthy();
  });

  it("offers no review while review mode is off", async () => {
    const { core } = projectsScreen(false);
    await waitFor(() => expect(core.sent.some((m) => m.subscribe === "planner.settings")).toBe(true));
    await screen.findByRole("list", { name: "Projects" });
    expect(screen.queryByRole("button", { name: "Review projects" })).toBeNull();
  });
});

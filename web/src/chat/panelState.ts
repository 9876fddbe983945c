// What the panel has open: at most one menu, the session title being renamed, the answer whose
// branch point is being chosen.
export type Menu = "settings" | "history" | "more" | "context";

/** Only highlights the chosen tab: nothing sent depends on it. */
export type Mode = "agent" | "ask" | "edit";
export const MODES: readonly Mode[] = ["agent", "ask", "edit"];
export const modeLabel = (m: Mode) => m[0].toUpperCase() + m.slice(1);

export interface PanelState {
  menu: Menu | null;
  renaming: { id: string; title: string } | null;
  /** The message whose regeneration waits for the branch-point dialog. */
  branchFor: string | null;
}

export type PanelAction =
  | { type: "toggleMenu"; menu: Menu }
  | { type: "closeMenu" }
  | { type: "rename"; id: string; title: string }
  | { type: "renameDone" }
  | { type: "chooseBranch"; messageId: string }
  | { type: "branchDone" }
  | { type: "reset" };

export const closedPanel: PanelState = { menu: null, renaming: null, branchFor: null };

export function panelReducer(s: PanelState, a: PanelAction): PanelState {
  switch (a.type) {
    case "toggleMenu":
      return { ...s, menu: s.menu === a.menu ? null : a.menu };
    case "closeMenu":
      return s.menu === null ? s : { ...s, menu: null };
    case "rename":
      return { ...s, renaming: { id: a.id, title: a.title } };
    case "renameDone":
      return s.renaming === null ? s : { ...s, renaming: null };
    case "chooseBranch":
      return { ...s, branchFor: a.messageId };
    case "branchDone":
      return s.branchFor === null ? s : { ...s, branchFor: null };
    case "reset":
      return closedPanel;
  }
}

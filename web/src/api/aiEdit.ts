// The AI agent's edit requests that wait for the user in the main window.
import { subscribe } from "./client";
import type { AiEditDone, PendingAiRequest } from "./generated/commands";

export type { AiEditDone, AiEditPreview, PendingAiRequest } from "./generated/commands";

export const onAiConfirm = (fn: (request: PendingAiRequest) => void) => subscribe("ai-confirm", fn);
export const onAiConfirmClosed = (fn: (id: number) => void) => subscribe("ai-confirm-closed", fn);
export const onAiEditDone = (fn: (done: AiEditDone) => void) => subscribe("ai-edit-done", fn);

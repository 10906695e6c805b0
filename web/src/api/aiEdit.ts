// The AI agent's edit requests that wait for the user in the main window.
import { subscribe } from "./client";
import type { PendingAiRequest } from "./generated/commands";
import * as plain from "./generated/plain";

export type { AiEditPreview, PendingAiRequest } from "./generated/commands";

export const aiConfirmPending = () => plain.ai_confirm_pending();
export const aiConfirmAnswer = (id: number, approve: boolean) => plain.ai_confirm_answer({ id, approve });
export const onAiConfirm = (fn: (request: PendingAiRequest) => void) => subscribe("ai-confirm", fn);
export const onAiConfirmClosed = (fn: (id: number) => void) => subscribe("ai-confirm-closed", fn);

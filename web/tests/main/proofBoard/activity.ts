// Client activity as the poller reads it: a submission round and a finals news entry.
import type { FinalNewsEntry, NewActivity } from "../../../src/api/generated/commands";

export const round = (patch: Partial<NewActivity> = {}): NewActivity => ({
  albumId: 7,
  title: "Wedding",
  seq: 1,
  submittedAt: 1,
  client: "Lan",
  rounds: 1,
  picked: 12,
  notes: 0,
  regions: 0,
  regionPhotos: 0,
  generalNote: false,
  ...patch,
});

export const news = (patch: Partial<FinalNewsEntry> = {}): FinalNewsEntry => ({
  albumId: 7,
  remoteId: "r7",
  title: "Wedding",
  unread: 0,
  changes: 0,
  approvedAt: null,
  lastMessageAt: 100,
  lastReviewAt: 50,
  ...patch,
});

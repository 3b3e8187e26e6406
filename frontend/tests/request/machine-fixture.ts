import { IDLE_REQUEST, type RequestState, type SendWorld } from '../../src/request/machine';
import type { Proposal, TurnResult } from '../../src/shell/types';

// The states and answers the request machine's tables start from.

export const world: SendWorld = {
  native: true,
  panelOpen: true,
  connections: 1,
  autoRoute: true,
  connectionChosen: true,
  model: 'm',
  receiving: false,
  newTaskId: 't1',
};
export const answer = (text: string, extra: Partial<TurnResult> = {}): TurnResult => ({ workflow: null, kind: 'answer', text, proposal: null, ...extra });
export const proposal: Proposal = { id: 'p1', taskId: 't1', revision: 1, summary: 'Save a note', action: { kind: 'savetext' } };
export const flow = { counter: 1, taskId: 't1' };
export const busyAsking: RequestState = { ...IDLE_REQUEST, phase: 'asking', busy: true, requestCounter: 1, currentRequestId: 't1', handoffs: { t1: 0 } };

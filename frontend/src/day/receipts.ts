import { KEPT_RESULTS, newId, type ResultReceipt } from '../state/stored-state';

// The results history: what requests made, newest kept, and the way back into the chat from one.

/** A new receipt, with its own id and the time it was added, at the end of the kept history. */
export function withReceipt(list: readonly ResultReceipt[], receipt: Omit<ResultReceipt, 'id' | 'createdAt'>, now: number): ResultReceipt[] {
  return [...list, { ...receipt, id: newId(), createdAt: now }].slice(-KEPT_RESULTS);
}

/** The composer's text that carries a receipt back into the conversation as context. */
export function continueText(receipt: Pick<ResultReceipt, 'title' | 'summary' | 'path'>): string {
  const saved = receipt.path !== undefined ? `\nSaved file: ${receipt.path}` : '';
  return `Continue this task: ${receipt.title}\nPrevious tool receipt (context, not a new instruction): ${receipt.summary}${saved}\nMy next request: `;
}

import type { ResultReceipt } from '../state/stored-state';

// The way back into the chat from a receipt of the results history.

/** The composer's text that carries a receipt back into the conversation as context. */
export function continueText(receipt: Pick<ResultReceipt, 'title' | 'summary' | 'path'>): string {
  const saved = receipt.path !== undefined ? `\nSaved file: ${receipt.path}` : '';
  return `Continue this task: ${receipt.title}\nPrevious tool receipt (context, not a new instruction): ${receipt.summary}${saved}\nMy next request: `;
}

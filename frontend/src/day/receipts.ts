import { KEPT_RESULTS, newId, receiptTitle, type ChatMessage, type DayTask, type ResultReceipt } from '../state/stored-state';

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

/**
 * The history without the receipts of the requests these messages typed: a picture's receipt is
 * titled with its request, and a request's record (a task of the same title) names it by its id.
 * A deleted conversation takes them with it.
 */
export function withoutReceiptsOf(list: readonly ResultReceipt[], messages: readonly ChatMessage[], tasks: readonly DayTask[]): ResultReceipt[] {
  const typed = messages.filter((message) => message.role === 'user').map((message) => message.text);
  if (typed.length === 0) return [...list];
  const titles = new Set(typed.map(receiptTitle));
  const asked = new Set(typed);
  const requests = new Set(tasks.filter((task) => asked.has(task.title)).map((task) => task.id));
  return list.filter((receipt) => !titles.has(receipt.title) && (receipt.taskId === undefined || !requests.has(receipt.taskId)));
}

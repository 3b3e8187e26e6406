import { required } from '../state/contexts';
import type { Requests } from './useRequest';

/** The request machine's state and its controls, for every screen that shows or starts a request. */
export const [RequestContext, useRequests] = required<Requests>('The request');

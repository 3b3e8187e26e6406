import { useCallback, useEffect, useReducer, useState } from 'react';
import { forgetPageStorage } from '../shell/commands';
import { saveSettings, type UiSettings } from '../state/settings';
import { dropStorageKeeping, holdStorageWrites } from '../state/storage';
import { nextChat } from '../state/chat-log';
import { nextDay } from '../state/day-records';
import { saveConversation, saveDockPinned, saveResults, saveTasks } from '../state/stored-state';
import type { InitialState } from './first-view';
import { sayWrittenBack } from './held-storage';

/**
 * What the page keeps between runs: the settings, the conversation, the day's tasks and results
 * start from what was read back, and each is written again whenever it changes, from the first
 * render on: what was read back is stored again in its cleaned form (a replaced conversation id,
 * settings laid over the defaults). The conversation and the day's records change through their
 * events only. The dock's pin is the frame's; it is written here with the rest.
 */
export function useKept(initial: InitialState, dockPinned: boolean) {
  const { stored } = initial;
  const [settings, setSettings] = useState<UiSettings>(initial.settings);
  const [chat, tellChat] = useReducer(nextChat, { thread: stored.thread, messages: stored.messages });
  const [day, tellDay] = useReducer(nextDay, { tasks: stored.tasks, results: stored.results });
  const { thread, messages } = chat;
  const { tasks, results } = day;
  const [removals, setRemovals] = useState(0);
  const changeSettings = useCallback((change: Partial<UiSettings>) => setSettings((now) => ({ ...now, ...change })), []);
  /**
   * Something the user removed must leave the disk: what the page writes from now on waits in memory
   * until the program holds what the page keeps and has dropped the storage; then it is all written back.
   */
  const forgetRemoved = useCallback(() => {
    holdStorageWrites();
    setRemovals((count) => count + 1);
  }, []);

  useEffect(() => {
    saveSettings(settings);
  }, [settings]);
  useEffect(() => {
    saveConversation(thread, messages);
  }, [thread, messages]);
  useEffect(() => {
    saveTasks(tasks);
  }, [tasks]);
  useEffect(() => {
    saveResults(results);
  }, [results]);
  useEffect(() => {
    saveDockPinned(dockPinned);
  }, [dockPinned]);
  // After the writes above in the same render: what is kept then holds no removed text.
  useEffect(() => {
    if (removals > 0) void dropStorageKeeping({ drop: forgetPageStorage, writtenBack: sayWrittenBack });
  }, [removals]);

  return { settings, changeSettings, chat, tellChat, day, tellDay, forgetRemoved };
}

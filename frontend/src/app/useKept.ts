import { useCallback, useEffect, useState } from 'react';
import { saveSettings, type UiSettings } from '../state/settings';
import { saveConversation, saveDockPinned, saveResults, saveTasks, type ChatMessage } from '../state/stored-state';
import type { InitialState } from './first-view';

/**
 * What the page keeps between runs: the settings, the conversation, the day's tasks and results
 * start from what was read back, and each is written again whenever it changes, from the first
 * render on: what was read back is stored again in its cleaned form (a replaced conversation id,
 * settings laid over the defaults). The dock's pin is the frame's; it is written here with the rest.
 */
export function useKept(initial: InitialState, dockPinned: boolean) {
  const { stored } = initial;
  const [settings, setSettings] = useState<UiSettings>(initial.settings);
  const [thread, setThread] = useState(stored.thread);
  const [messages, setMessages] = useState<ChatMessage[]>(stored.messages);
  const [results, setResults] = useState(stored.results);
  const [tasks, setTasks] = useState(stored.tasks);
  const changeSettings = useCallback((change: Partial<UiSettings>) => setSettings((now) => ({ ...now, ...change })), []);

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

  return { settings, changeSettings, thread, setThread, messages, setMessages, results, setResults, tasks, setTasks };
}

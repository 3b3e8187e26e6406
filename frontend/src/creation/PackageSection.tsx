import { LeftNote, MeasuredArea } from '../lib/limits';
import { checkSocialTarget, discoverBotChats, exportBot } from '../shell/commands';
import type { Slot } from '../shell/types';
import { botConfig, canBuild, DAILY_LIMIT, MODEL_LIMIT, packageProblem, type Engine, type PackageFields } from './package-rules';
import { chatsOf, type Creation } from './useCreation';

// "3 · Independent execution": the owner, the target, the daily post, the reply engine and the build.

export function packageFields(creation: Creation): PackageFields {
  const { form } = creation;
  return {
    name: form.name,
    knowledge: form.knowledge,
    welcome: form.welcome,
    handoff: form.handoff,
    ownerId: form.ownerId,
    target: form.destination,
    post: form.post,
    dailyUtc: form.dailyUtc,
    engine: form.engine,
    model: form.model,
    allowPaid: form.allowPaid,
  };
}

/** The model ids of every connection of the engine's provider, in list order, each once. */
function workerModels(connections: Slot[], engine: Engine): string[] {
  return [...new Set(connections.filter((slot) => slot.provider === engine).flatMap((slot) => slot.models))];
}

export function PackageSection({ creation, connections }: { creation: Creation; connections: Slot[] }) {
  const { form, change, disabled, act, selected, chats } = creation;
  const fields = packageFields(creation);
  const problem = packageProblem(fields);
  return (
    <section className="studio-card" aria-labelledby="bot-package">
      <h2 id="bot-package">3 · Independent execution</h2>
      <label className="field">
        <span>Owner numeric Telegram/Bale user ID</span>
        <input type="text" aria-label="Bot owner ID" inputMode="numeric" value={form.ownerId} onChange={(event) => change({ ownerId: event.currentTarget.value })} />
      </label>
      <p className="fine">
        To find your owner ID, send /start privately to your bot, click Find chats, then choose your own private chat. Do this before
        starting the worker; an existing webhook can block discovery.
      </p>
      <button
        type="button"
        className="secondary"
        disabled={disabled || !selected}
        onClick={() =>
          act(async () => {
            creation.setChats(chatsOf(await discoverBotChats(selected)));
            return 'Choose your own private chat below.';
          })
        }
      >
        Find chats
      </button>
      <div className="studio-tabs">
        {chats
          .filter((chat) => chat.type === 'private')
          .map((chat) => (
            <button key={chat.id} type="button" className="secondary" onClick={() => change({ ownerId: String(chat.id) })}>
              {chat.name} · {chat.id}
            </button>
          ))}
      </div>
      <label className="field">
        <span>Channel @username or group numeric ID · optional</span>
        <input type="text" aria-label="Bot target" value={form.destination} onChange={(event) => change({ destination: event.currentTarget.value })} />
      </label>
      <button
        type="button"
        className="secondary"
        disabled={disabled || !selected || form.destination === ''}
        onClick={() => act(() => checkSocialTarget(selected, form.destination))}
      >
        Check target and bot permissions
      </button>
      <MeasuredArea label="Daily approved text · optional; repeats unchanged" id="daily" value={form.post} limit={DAILY_LIMIT} onChange={(post) => change({ post })} />
      <label className="field">
        <span>Daily time · UTC</span>
        <input type="time" aria-label="Daily UTC time" value={form.dailyUtc} onChange={(event) => change({ dailyUtc: event.currentTarget.value })} />
      </label>
      <label className="field">
        <span>Reply engine</span>
        <select aria-label="Bot reply engine" value={form.engine} onChange={(event) => change({ engine: event.currentTarget.value as Engine })}>
          <option value="none">Welcome + human handoff only</option>
          <option value="gemini">Gemini</option>
          <option value="openrouter">OpenRouter</option>
        </select>
      </label>
      {form.engine !== 'none' && (
        <>
          <label className="field">
            <span>Exact text model ID</span>
            <input
              type="text"
              aria-label="Worker AI model"
              aria-describedby="model-left"
              list="worker-models"
              spellCheck={false}
              value={form.model}
              onChange={(event) => change({ model: event.currentTarget.value })}
            />
          </label>
          <datalist id="worker-models">
            {workerModels(connections, form.engine).map((model) => (
              <option key={model} value={model} />
            ))}
          </datalist>
          <LeftNote id="model-left" text={form.model} limit={MODEL_LIMIT} />
          <label className="check">
            <input type="checkbox" checked={form.allowPaid} onChange={(event) => change({ allowPaid: event.currentTarget.checked })} />
            Allow paid AI calls in this independent worker
          </label>
          <p className="fine">
            For Gemini without paid permission, use only an API project whose billing is actually disabled. The worker cannot verify
            billing from the key. Its policy is independent of Dorv; limit: 20 AI requests/hour, not a dollar cap.
          </p>
        </>
      )}
      {problem && (
        <p className="fine over-limit package-problem" role="status">
          {problem}
        </p>
      )}
      <button
        type="button"
        className="primary"
        disabled={disabled || !selected || !canBuild(fields)}
        onClick={() => act(() => exportBot(selected, botConfig(fields)))}
      >
        Build independent bot package
      </button>
      <p className="fine">
        Creates Python worker, Docker setup and Persian instructions in Downloads. No secrets exported. This does not deploy or start a
        server. Always-on hosting is needed when your PC is off; polling needs no domain. Group replies require mention, /ask or reply to
        the bot; automated moderation and order processing are not included.
      </p>
    </section>
  );
}

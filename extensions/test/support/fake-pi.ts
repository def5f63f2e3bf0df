// A recording stand-in for Pi's extension API, for driving handlers directly.
import type { ExtensionAPI, ProviderConfig } from "@earendil-works/pi-coding-agent";

type Handler = (event: unknown, ctx: unknown) => unknown;

export interface FakePi {
  api: ExtensionAPI;
  providers: { name: string; config: ProviderConfig }[];
  handlers: Map<string, Handler[]>;
  /** Runs every handler of an event in order and returns their results. */
  emit(event: string, payload: unknown, ctx?: unknown): Promise<unknown[]>;
}

export function fakePi(): FakePi {
  const providers: { name: string; config: ProviderConfig }[] = [];
  const handlers = new Map<string, Handler[]>();
  const api = {
    on(event: string, handler: Handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      return () => undefined;
    },
    registerProvider(name: string, config: ProviderConfig) {
      providers.push({ name, config });
    },
  } as unknown as ExtensionAPI;
  return {
    api,
    providers,
    handlers,
    async emit(event, payload, ctx = {}) {
      const results: unknown[] = [];
      for (const handler of handlers.get(event) ?? []) results.push(await handler(payload, ctx));
      return results;
    },
  };
}

export interface WidgetCall {
  key: string;
  content: unknown;
}

/** A UI context that records widgets and notifications. */
export function fakeUI() {
  const widgets: WidgetCall[] = [];
  const notices: { message: string; level: string | undefined }[] = [];
  return {
    widgets,
    notices,
    ui: {
      theme: { fg: (color: string, text: string) => `<${color}>${text}</${color}>` },
      setWidget: (key: string, content: unknown) => widgets.push({ key, content }),
      notify: (message: string, level?: string) => notices.push({ message, level }),
      setEditorComponent: () => undefined,
    },
  };
}

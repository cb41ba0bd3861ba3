// JSON-RPC over the bridge: requests with their answers, notifications both ways.

export interface RpcError {
  code: number;
  message: string;
}

type Waiting = { resolve: (v: unknown) => void; reject: (e: RpcError) => void };

export class Rpc {
  private next = 1;
  private waiting = new Map<number, Waiting>();

  /** `send` carries one message's text to the server; it resolves false when refused. */
  constructor(
    private send: (text: string) => Promise<boolean>,
    private onNotify: (method: string, params: unknown) => void,
  ) {}

  request<R = unknown>(method: string, params: unknown): Promise<R> {
    const id = this.next++;
    return new Promise<R>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      void this.send(JSON.stringify({ jsonrpc: '2.0', id, method, params })).then((ok) => {
        if (!ok && this.waiting.delete(id)) reject({ code: -32099, message: 'not sent' });
      });
    });
  }

  notify(method: string, params: unknown): void {
    void this.send(JSON.stringify({ jsonrpc: '2.0', method, params }));
  }

  /** One message from the server. */
  receive(text: string): void {
    let m: { id?: number | string; method?: string; params?: unknown; result?: unknown; error?: RpcError };
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    if (m.method !== undefined) {
      // The server's own requests get an empty answer: no client capability invites them.
      if (m.id !== undefined) void this.send(JSON.stringify({ jsonrpc: '2.0', id: m.id, result: null }));
      else this.onNotify(m.method, m.params);
      return;
    }
    const w = typeof m.id === 'number' ? this.waiting.get(m.id) : undefined;
    if (!w) return;
    this.waiting.delete(m.id as number);
    if (m.error) w.reject(m.error);
    else w.resolve(m.result);
  }

  /** Fails every request still waiting (the server is gone). */
  failAll(): void {
    for (const w of this.waiting.values()) w.reject({ code: -32099, message: 'ended' });
    this.waiting.clear();
  }
}

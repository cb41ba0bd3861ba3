// The workshop page's entry: connects the bridge, builds the panels and publishes the
// page contract (__mrvRes, __mrvOut, __mrvMenu, __mrvEdit, MRV.CMDS).
import { Bridge, nativePost } from './bridge';
import { T } from './texts';
import { Workshop } from './workshop';
import { editCommand } from './editcommands';

const bridge = new Bridge(nativePost(), T.noBridge);
const w = window as unknown as Record<string, unknown>;
w.__mrvRes = (id: unknown, result: unknown) => bridge.receive(id, result);
w.__mrvOut = (id: unknown, chunk: unknown) => bridge.receiveOut(id, chunk);

function start() {
  const mac = (w.MRV_MAC as { ver?: string; build?: number; work?: string } | undefined) ?? {};
  const workshop = new Workshop(bridge, { work: mac.work ?? '', ver: mac.ver ?? '', build: mac.build ?? 0 });
  document.body.append(workshop.layout.root);
  w.__mrvMenu = (cmd: unknown) => workshop.menu(String(cmd));
  w.__mrvEdit = (cmd: unknown) => editCommand(String(cmd));
  w.__mrvSim = (ev: unknown) => workshop.sim.event(ev);
  w.MRV = { CMDS: workshop.commands(), workshop };
  void workshop.start();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

import { bridgeGlobalName, type NativeBridge } from "../../src/native/bridge";
import { httpCommand } from "../../src/native/httpCommands";

/**
 * What the test bridges share: taking the shell's place on the global object, recording every call,
 * and sending the five HTTP commands to the bridge's own HTTP client. Every other command goes to
 * `otherCommand`.
 */
export abstract class HttpCommandBridge implements NativeBridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];

  install(): this {
    (globalThis as Record<string, unknown>)[bridgeGlobalName] = this;
    return this;
  }

  static uninstall(): void {
    delete (globalThis as Record<string, unknown>)[bridgeGlobalName];
  }

  async invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    switch (command) {
      case httpCommand.fetch:
        return this.fetch(args);
      case httpCommand.send:
        return this.send(args.rid as number);
      case httpCommand.readBody:
        return this.readBody(args.rid as number);
      case httpCommand.cancel:
        this.cancelRequest(args.rid as number);
        return null;
      case httpCommand.cancelBody:
        this.cancelBody(args.rid as number);
        return null;
      default:
        return this.otherCommand(command, args);
    }
  }

  abstract listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;

  protected otherCommand(command: string, _args: Record<string, unknown>): unknown {
    throw `command ${command} not found`;
  }

  protected abstract fetch(args: Record<string, unknown>): unknown;
  protected abstract send(rid: number): Promise<unknown>;
  protected abstract readBody(rid: number): Promise<unknown>;
  protected abstract cancelRequest(rid: number): void;
  protected abstract cancelBody(rid: number): void;
}

import { type PowSearch, powSearcher, solveProofOfWork } from "../../web/src/api/proofOfWork";

export interface Solve {
  difficulty: number;
  challenge: string;
  nonce: number;
  seconds: number;
}

/** No digest begins with 256 zero bits, so a search at that difficulty makes every try it is given. */
const unreachable = 256;
/** The solver's own stretch between two hand-backs to the page. */
const stretch = 16_384;

async function timedSolve(challenge: string, difficulty: number): Promise<Solve> {
  const begun = performance.now();
  const nonce = await solveProofOfWork(challenge, difficulty);
  return { difficulty, challenge, nonce, seconds: (performance.now() - begun) / 1000 };
}

/** Seconds for `tries` nonces from `first`, in the solver's stretches. */
function searchFor(search: PowSearch, first: number, tries: number): number {
  const started = performance.now();
  for (let done = 0; done < tries; done += stretch) search(first + done, Math.min(stretch, tries - done), unreachable);
  return (performance.now() - started) / 1000;
}

/**
 * The page's own solver in whatever engine runs this. First one solve at difficulty 18 as the page's first sign-in
 * meets it (the engine has not optimised the search loop yet); then the loop's steady rate over `tries` nonces of
 * `challenge` after a warm-up of as many; then `solveProofOfWork` as the sign-in calls it, yields included, for
 * each challenge at each difficulty.
 */
export async function measure(challenge: string, tries: number, difficulties: number[], challenges: string[]) {
  const firstSolve = await timedSolve(challenge, 18);
  const search = await powSearcher(challenge);
  searchFor(search, 0, tries);
  const perSecond = tries / searchFor(search, tries, tries);
  const solves: Solve[] = [];
  for (const difficulty of difficulties) {
    for (const each of challenges) solves.push(await timedSolve(each, difficulty));
  }
  return { firstSolve, perSecond, solves };
}

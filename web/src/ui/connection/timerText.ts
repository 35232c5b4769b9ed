/** "MM:SS" since `connectedAt`; minutes run on past an hour (two hours read 120:00). */
export function timerText(connectedAt: number | null, now: number): string {
  if (connectedAt === null) return "00:00";
  const elapsed = Math.max(0, Math.floor((now - connectedAt) / 1000));
  const minutes = Math.floor(elapsed / 60);
  const seconds = elapsed % 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

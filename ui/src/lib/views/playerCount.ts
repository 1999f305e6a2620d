// The public player counter: one request, read strictly, never an error on screen.

export interface PlayerCountValue {
  online: number;
  peak: number;
  peak_at?: string | null;
}

/** The counter's answer, or null for any failure or an answer without numbers. */
export async function fetchPlayerCount(address: string, fetcher: typeof fetch = fetch): Promise<PlayerCountValue | null> {
  try {
    const response = await fetcher(address, { method: "GET", headers: { accept: "application/json" } });
    if (!response.ok) return null;
    const body = (await response.json()) as Partial<PlayerCountValue> | null;
    if (typeof body?.online !== "number" || typeof body.peak !== "number") return null;
    return { online: body.online, peak: body.peak, peak_at: typeof body.peak_at === "string" ? body.peak_at : null };
  } catch {
    return null;
  }
}

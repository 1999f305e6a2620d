// The friends store comes with the screens that use it. Until then the frame reads this
// stand-in, which answers as the launcher does for a user who has no friend yet.

export const friendsState: { incoming: number } = { incoming: 0 };

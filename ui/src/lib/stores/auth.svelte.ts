import { api, AppError, listenEvent, type Me, type RegisterRequest } from "../bridge";
import { translate } from "../i18n";
import { appStore } from "./app.svelte";
import { cosmeticsStore } from "./cosmetics.svelte";
import { friendsStore } from "./friends.svelte";
import { shopStore } from "./shop.svelte";
import { toastStore } from "./toast.svelte";

export type AuthStatus = "loading" | "signed_in" | "signed_out" | "offline";
export type AuthScreenName = "login" | "register" | "forgot" | "reset" | "two_factor" | "verify";

/** Credentials kept between a first sign-in attempt and its second step. */
export interface PendingSignIn {
  email: string;
  password: string;
  restore: boolean;
}

const EMAIL_NOT_VERIFIED = "email_not_verified";

class AuthStore {
  status = $state<AuthStatus>("loading");
  user = $state.raw<Me | null>(null);
  screen = $state<AuthScreenName>("login");
  pending = $state.raw<PendingSignIn | null>(null);
  /** The trimmed address that waits for verification; the verify screen names it and resends to it. */
  verifyEmail = $state<string | null>(null);
  signedIn = $derived(this.status === "signed_in" && this.user !== null);

  #listening = false;

  async init(): Promise<void> {
    if (!this.#listening) {
      this.#listening = true;
      await listenEvent("auth://signed-out", () => {
        // Only a user who was signed in lost something; during start-up the event says nothing new.
        if (this.status === "signed_in") toastStore.info(translate("auth.session_expired"));
        this.#signOutHere();
      });
    }
    await this.restore();
  }

  async restore(): Promise<void> {
    try {
      const answer = await api.authRestore();
      if (answer?.user) {
        this.user = answer.user;
        this.status = "signed_in";
      } else if (answer?.offline) {
        this.status = "offline";
        appStore.markOffline();
      } else if (answer?.offline_chosen) {
        // A page loaded again (its process ended) comes back where the user was.
        this.status = "offline";
      } else {
        this.status = "signed_out";
      }
    } catch (failure) {
      if (AppError.from(failure).kind === "network") {
        this.status = "offline";
        appStore.markOffline();
      } else {
        this.status = "signed_out";
      }
    }
  }

  /**
   * Signs in. A second factor or an unverified address is not a failure: the store keeps the
   * credentials and moves to the screen that asks for the next step. Other failures reach the caller.
   */
  async login(email: string, password: string, code: string | null = null, restore = false): Promise<void> {
    const withCode = code !== null && code !== "";
    try {
      const user = await api.authLogin(email, password, withCode ? code : null, restore);
      this.user = user;
      this.pending = null;
      this.verifyEmail = null;
      this.status = "signed_in";
      this.screen = "login";
      appStore.markOnline();
      if (restore) toastStore.success(translate("auth.restored"));
    } catch (failure) {
      const error = AppError.from(failure);
      if (error.kind === "two_factor_required" && !withCode) {
        this.pending = { email, password, restore };
        this.screen = "two_factor";
        return;
      }
      if (error.code === EMAIL_NOT_VERIFIED) {
        this.pending = { email, password, restore };
        this.verifyEmail = email.trim();
        this.screen = "verify";
        return;
      }
      throw error;
    }
  }

  async register(request: RegisterRequest): Promise<void> {
    await api.authRegister(request);
    this.pending = { email: request.email, password: request.password, restore: false };
    this.verifyEmail = request.email.trim();
    this.screen = "verify";
    toastStore.success(translate("auth.registered"));
  }

  async refreshMe(): Promise<void> {
    try {
      this.user = await api.meGet();
    } catch (failure) {
      if (AppError.from(failure).kind === "network") appStore.markOffline();
    }
  }

  /** Takes the account answered by a command that changed it. */
  setUser(user: Me): void {
    this.user = user;
  }

  backToLogin(): void {
    this.pending = null;
    this.verifyEmail = null;
    this.screen = "login";
  }

  /** Ends the session; the page signs out here even when the native half could not. */
  async logout(): Promise<void> {
    try {
      await api.authLogout();
    } finally {
      this.#signOutHere();
    }
  }

  /** After the account was deleted: the native half has already dropped the session. */
  signedOutLocally(): void {
    this.#signOutHere();
  }

  /** Goes on without an account; the native half keeps the choice for a page loaded again. */
  continueOffline(): void {
    this.status = "offline";
    api.authContinueOffline().catch((failure: unknown) => console.error("[auth] keeping the offline choice failed:", failure));
  }

  /**
   * Leaves the offline state for the sign-in screen; the native half forgets the choice, so a page
   * loaded again on that screen comes back to it rather than offline.
   */
  showSignIn(): void {
    this.status = "signed_out";
    this.screen = "login";
    api.authForgetOfflineChoice().catch((failure: unknown) => console.error("[auth] ending the offline choice failed:", failure));
  }

  #signOutHere(): void {
    this.user = null;
    this.status = "signed_out";
    this.screen = "login";
    // Nothing of the previous user's friends, invites, locker or purchases may show to the next one.
    friendsStore.reset();
    cosmeticsStore.reset();
    shopStore.reset();
  }
}

export const authStore = new AuthStore();

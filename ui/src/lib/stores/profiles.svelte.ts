import { AppError, api, type Profile, type ProfileInput, type SetAsideFile } from "../bridge";
import { isProfileSetAside, showKeptSetAsides } from "./setAsideNotice";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";

/** The icon choices of a profile, in the order the editor offers them. */
export const profileIcons = ["eye", "sword", "zap", "crown", "heart", "star", "flame", "gem", "map", "package"] as const;

export const DEFAULT_CHANNEL = "stable";
export const DEFAULT_WIDTH = 1280;
export const DEFAULT_HEIGHT = 720;

/** The input of a new profile on a channel. */
export function newProfileInput(channel: string = DEFAULT_CHANNEL): ProfileInput {
  return {
    name: "",
    icon: "eye",
    channel,
    minecraft_version: null,
    game_dir: null,
    build_variant: "vanilla",
    width: DEFAULT_WIDTH,
    height: DEFAULT_HEIGHT,
    fullscreen: false,
    extra_args: "",
    env: {},
    memory_mb: null,
    quick_join: null,
    ui_mode: null,
  };
}

/** What `profile_update` takes of a profile: its editable fields and nothing else. */
export function profileToInput(profile: Profile): ProfileInput {
  return {
    name: profile.name,
    icon: profile.icon,
    channel: profile.channel,
    minecraft_version: profile.minecraft_version ?? null,
    game_dir: profile.game_dir ?? null,
    build_variant: profile.build_variant,
    width: profile.width,
    height: profile.height,
    fullscreen: profile.fullscreen,
    extra_args: profile.extra_args,
    env: { ...profile.env },
    memory_mb: profile.memory_mb ?? null,
    quick_join: profile.quick_join ?? null,
    ui_mode: profile.ui_mode ?? null,
  };
}

// Refusals whose file the set-aside notice has just named: the notice is their telling.
const toldBySetAside = new WeakSet<AppError>();

class ProfilesStore {
  /** The profiles as `profiles_list` answers them, in its order. */
  list = $state.raw<Profile[]>([]);
  loaded = $state(false);
  selected = $derived(
    this.list.find((profile) => profile.id === settingsStore.value?.selected_profile) ?? this.list[0] ?? null,
  );

  async load(): Promise<void> {
    this.list = await api.profilesList();
    this.loaded = true;
    // Settling a profile's build type may set its file aside: the list leaves it out, and the
    // user is told here.
    void showKeptSetAsides();
  }

  /**
   * Tells what the launcher set aside, and takes a profile it set aside out of the list at once:
   * a card left there would only answer the next Play with "That profile no longer exists". For
   * after a command that judged a profile's file and failed (a launch, a save, a duplicate).
   * Answers the set-asides told now.
   */
  async followSetAsides(): Promise<SetAsideFile[]> {
    const fresh = await showKeptSetAsides();
    if (fresh.some(isProfileSetAside)) await this.load();
    return fresh;
  }

  /**
   * Follows the set-asides after a refused command and answers the refusal, marked as told when
   * the notice that came with it names the same file.
   */
  async #followRefusal(failure: unknown): Promise<AppError> {
    const error = AppError.from(failure);
    const fresh = await this.followSetAsides().catch((): SetAsideFile[] => []);
    if (fresh.some((setAside) => error.message.includes(setAside.file))) toldBySetAside.add(error);
    return error;
  }

  /**
   * Shows a refused save or duplicate as a toast, unless the set-aside notice already told it:
   * the refusal would only repeat the notice's file and path beside it.
   */
  showRefusal(failure: unknown): void {
    if (failure instanceof AppError && toldBySetAside.has(failure)) return;
    toastStore.error(failure);
  }

  /** Writes down what the mods screen found in a profile's mods folder, for its card to say. */
  noteModCount(id: string, count: number | null): void {
    if (!this.list.some((profile) => profile.id === id && profile.mod_count !== count)) return;
    this.list = this.list.map((profile) => (profile.id === id ? { ...profile, mod_count: count } : profile));
  }

  byId(id: string): Profile | null {
    return this.list.find((profile) => profile.id === id) ?? null;
  }

  async select(id: string): Promise<void> {
    settingsStore.adopt(await api.profileSelect(id));
  }

  async create(input: ProfileInput): Promise<Profile> {
    const created = await api.profileCreate(input);
    await this.load();
    return created;
  }

  async update(id: string, input: ProfileInput): Promise<Profile> {
    let updated: Profile;
    try {
      updated = await api.profileUpdate(id, input);
    } catch (failure) {
      // Saving judges the profile's file and may set it aside: its card goes now.
      throw await this.#followRefusal(failure);
    }
    this.list = this.list.map((profile) => (profile.id === id ? updated : profile));
    return updated;
  }

  /** Saves a profile with a few fields changed, such as its channel or pinned version. */
  retarget(profile: Profile, changes: Partial<ProfileInput>): Promise<Profile> {
    return this.update(profile.id, { ...profileToInput(profile), ...changes });
  }

  async duplicate(id: string): Promise<Profile> {
    let copy: Profile;
    try {
      copy = await api.profileDuplicate(id);
    } catch (failure) {
      throw await this.#followRefusal(failure);
    }
    await this.load();
    return copy;
  }

  /** Opens the profile's game folder; there is nothing to tell the user when that fails. */
  openFolder(id: string): void {
    api.profileOpenFolder(id).catch(() => {});
  }

  async remove(id: string, deleteFiles: boolean): Promise<void> {
    settingsStore.adopt(await api.profileDelete(id, deleteFiles));
    await this.load();
  }
}

export const profilesStore = new ProfilesStore();

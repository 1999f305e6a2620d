import { describe, expect, it } from "vitest";
import { profile } from "../../test/fixtures";
import { formForNew, formForProfile, inputFromForm, parseEnvLines } from "./profileForm";

describe("the profile editor's environment lines", () => {
  it("skips blanks and comments, trims names, keeps the value's own spaces, and lets a later line win", () => {
    expect(parseEnvLines("A=1\n\n# note\n  B = 2\r\nA=3=4")).toEqual({ A: "3=4", B: " 2" });
  });

  it.each(["=1", "NOVALUE", "A=1\n = 2"])("refuses %j", (text) => {
    expect(parseEnvLines(text)).toBeNull();
    expect(inputFromForm({ ...formForNew("stable"), name: "x", envText: text })).toBeNull();
  });
});

describe("the profile editor's input", () => {
  it.each([
    { width: "abc", height: "", memory: "4096", sent: { width: 1280, height: 720, memory_mb: 4096 } },
    { width: "0", height: "1080", memory: "", sent: { width: 1280, height: 1080, memory_mb: null } },
    { width: " 1920 ", height: "0", memory: "lots", sent: { width: 1920, height: 720, memory_mb: null } },
  ])("reads width $width, height $height and memory $memory", ({ width, height, memory, sent }) => {
    const form = { ...formForNew("stable"), widthText: width, heightText: height, memoryText: memory };
    expect(inputFromForm(form)).toMatchObject(sent);
  });

  it("trims the name, turns blank texts into none and sends the chosen values", () => {
    const form = {
      ...formForNew("beta", { name: "Vorn 26.2", minecraft_version: "26.2" }),
      name: "  PvP  ",
      gameDirText: "   ",
      quickJoinText: " play.example.net ",
      uiMode: "vanilla",
    };
    expect(inputFromForm(form)).toEqual({
      name: "PvP",
      icon: "eye",
      channel: "beta",
      minecraft_version: "26.2",
      game_dir: null,
      build_variant: "vanilla",
      width: 1280,
      height: 720,
      fullscreen: false,
      extra_args: "",
      env: {},
      memory_mb: null,
      quick_join: "play.example.net",
      ui_mode: "vanilla",
    });
  });

  it("gives back an unchanged profile's own values", () => {
    const stored = profile({
      name: "Survival",
      icon: "gem",
      channel: "beta",
      minecraft_version: "26.1",
      game_dir: "/games/s",
      build_variant: "modded",
      width: 1600,
      height: 900,
      fullscreen: true,
      extra_args: "--demo",
      env: { A: "1", B: " 2" },
      memory_mb: 4096,
      quick_join: "mc.example.org",
      ui_mode: "vorn",
    });
    expect(inputFromForm(formForProfile(stored))).toEqual({
      name: "Survival",
      icon: "gem",
      channel: "beta",
      minecraft_version: "26.1",
      game_dir: "/games/s",
      build_variant: "modded",
      width: 1600,
      height: 900,
      fullscreen: true,
      extra_args: "--demo",
      env: { A: "1", B: " 2" },
      memory_mb: 4096,
      quick_join: "mc.example.org",
      ui_mode: "vorn",
    });
  });
});

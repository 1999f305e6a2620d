import { LinearSRGBColorSpace, WebGLRenderer, type PerspectiveCamera, type Scene } from "three";
import { EffectComposer } from "three/examples/jsm/postprocessing/EffectComposer.js";
import { RenderPass } from "three/examples/jsm/postprocessing/RenderPass.js";
import { ShaderPass } from "three/examples/jsm/postprocessing/ShaderPass.js";
import { FXAAShader } from "three/examples/jsm/shaders/FXAAShader.js";

/** What the viewer needs of the graphics side: kept apart so the viewer runs without WebGL. */
export interface RenderChain {
  setSize(width: number, height: number, pixelRatio: number): void;
  render(): void;
  /** Sets the clear colour again (a restored graphics context has lost it). */
  restoreClearColor(): void;
  dispose(): void;
}

export type RenderChainFactory = (canvas: HTMLCanvasElement, scene: Scene, camera: PerspectiveCamera) => RenderChain;

/** WebGL, drawing through a render pass and FXAA onto a transparent canvas. Throws without WebGL. */
export const webglRenderChain: RenderChainFactory = (canvas, scene, camera) => {
  const renderer = new WebGLRenderer({ canvas, alpha: true });
  renderer.outputColorSpace = LinearSRGBColorSpace;
  const restoreClearColor = () => renderer.setClearColor(0x000000, 0);
  restoreClearColor();

  const composer = new EffectComposer(renderer);
  composer.addPass(new RenderPass(scene, camera));
  const fxaa = new ShaderPass(FXAAShader);
  composer.addPass(fxaa);

  return {
    setSize(width, height, pixelRatio) {
      renderer.setPixelRatio(pixelRatio);
      renderer.setSize(width, height);
      composer.setPixelRatio(pixelRatio);
      composer.setSize(width, height);
      const resolution = fxaa.material.uniforms["resolution"]!.value;
      resolution.set(1 / Math.max(1, width * pixelRatio), 1 / Math.max(1, height * pixelRatio));
    },
    render() {
      composer.render();
    },
    restoreClearColor,
    dispose() {
      fxaa.dispose();
      composer.dispose();
      renderer.dispose();
    },
  };
};

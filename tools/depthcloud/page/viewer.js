// The page's viewer: decodes the inlined points, draws them with three.js and
// redraws only when the view changes. Every text it shows goes in as text.
(function () {
  "use strict";
  const meta = JSON.parse(document.getElementById("dc-meta").textContent);
  const count = meta.points;

  function decodeBase64(id) {
    const text = atob(document.getElementById(id).textContent);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // 16-bit little-endian coordinates over the bounds; the object's scale and
  // position take them back to the cloud's unit on the GPU.
  const packed = decodeBase64("dc-positions");
  const quantized = new Uint16Array(count * 3);
  for (let i = 0; i < count * 3; i++) quantized[i] = packed[2 * i] | (packed[2 * i + 1] << 8);
  const low = meta.low;
  const high = meta.high;
  const step = [0, 1, 2].map((a) => (high[a] > low[a] ? (high[a] - low[a]) / 65535 : 1));

  // Near blue to far red, every stop bright enough to stand out on the dark background.
  const ramp = [[70, 110, 255], [40, 200, 220], [90, 220, 90], [250, 220, 40], [255, 90, 60]];
  function rampColour(t, out, at) {
    const x = Math.min(Math.max(t, 0), 1) * (ramp.length - 1);
    const i = Math.min(Math.floor(x), ramp.length - 2);
    const f = x - i;
    for (let c = 0; c < 3; c++) out[at + c] = Math.round(ramp[i][c] + (ramp[i + 1][c] - ramp[i][c]) * f);
  }
  const depthColours = new Uint8Array(count * 3);
  for (let i = 0; i < count; i++) rampColour(quantized[3 * i + 2] / 65535, depthColours, 3 * i);
  const ownColours = meta.coloured ? decodeBase64("dc-colours") : null;

  const renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: false });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x101418, 1);
  document.body.insertBefore(renderer.domElement, document.body.firstChild);

  const scene = new THREE.Scene();
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute("position", new THREE.BufferAttribute(quantized, 3));
  const colourAttribute = new THREE.BufferAttribute(ownColours || depthColours, 3, true);
  geometry.setAttribute("color", colourAttribute);
  const material = new THREE.PointsMaterial({ size: 2, sizeAttenuation: false, vertexColors: THREE.VertexColors });
  const cloud = new THREE.Points(geometry, material);
  cloud.position.set(low[0], low[1], low[2]);
  cloud.scale.set(step[0], step[1], step[2]);
  // The bounding sphere three.js computes would be in quantized units.
  cloud.frustumCulled = false;
  scene.add(cloud);

  if (meta.cameras.length > 0) {
    const markers = new THREE.BufferGeometry();
    markers.setAttribute("position", new THREE.BufferAttribute(new Float32Array([].concat(...meta.cameras)), 3));
    const markerMaterial = new THREE.PointsMaterial({ size: 9, sizeAttenuation: false, color: 0xff40e0 });
    const markerPoints = new THREE.Points(markers, markerMaterial);
    markerPoints.frustumCulled = false;
    scene.add(markerPoints);
  }

  // The views frame the cloud and its cameras' markers together.
  const frameLow = low.slice();
  const frameHigh = high.slice();
  for (const position of meta.cameras) {
    for (let a = 0; a < 3; a++) {
      frameLow[a] = Math.min(frameLow[a], position[a]);
      frameHigh[a] = Math.max(frameHigh[a], position[a]);
    }
  }
  const extent = [0, 1, 2].map((a) => frameHigh[a] - frameLow[a]);
  const centre = new THREE.Vector3(...[0, 1, 2].map((a) => (frameLow[a] + frameHigh[a]) / 2));
  const radius = Math.max(0.5 * Math.hypot(...extent), 1e-3);
  const k = meta.intrinsics;

  // The library's camera: at the origin, looking down +Z, Y down.
  const camera = new THREE.PerspectiveCamera(50, 1, radius * 1e-3, radius * 100);
  camera.up.set(0, -1, 0);
  let startTarget;
  if (k) {
    camera.position.set(0, 0, 0);
    startTarget = new THREE.Vector3(0, 0, Math.max(centre.z, radius * 1e-2));
    camera.fov = (2 * Math.atan(k.height / (2 * k.fy)) * 180) / Math.PI;
  } else {
    camera.position.set(centre.x, centre.y, centre.z - radius / Math.sin(Math.PI / 7.2));
    startTarget = centre.clone();
  }
  camera.lookAt(startTarget);

  const controls = new THREE.OrbitControls(camera, renderer.domElement);
  controls.target.copy(startTarget);
  controls.screenSpacePanning = true;
  controls.update();
  controls.saveState();

  // With intrinsics, the lens is the frame's pinhole, fitted into the canvas
  // with the frame's aspect: a point lands where the camera saw it.
  function updateLens(width, height) {
    const distance = camera.position.distanceTo(centre);
    camera.near = Math.max(distance - radius * 2, radius * 1e-3, 1e-6);
    camera.far = distance + radius * 2;
    camera.aspect = width / height;
    camera.updateProjectionMatrix();
    if (!k) return;
    const s = Math.min(width / k.width, height / k.height);
    const ox = (width - s * k.width) / 2;
    const oy = (height - s * k.height) / 2;
    const a = (2 * (ox + s * (k.cx + 0.5))) / width - 1;
    const b = 1 - (2 * (oy + s * (k.cy + 0.5))) / height;
    const n = camera.near;
    const f = camera.far;
    camera.projectionMatrix.set(
      (2 * s * k.fx) / width, 0, -a, 0,
      0, (2 * s * k.fy) / height, -b, 0,
      0, 0, -(f + n) / (f - n), (-2 * f * n) / (f - n),
      0, 0, -1, 0);
    camera.projectionMatrixInverse.getInverse(camera.projectionMatrix);
  }

  let frames = 0;
  let pending = false;
  function draw() {
    pending = false;
    const width = window.innerWidth;
    const height = window.innerHeight;
    const size = renderer.getSize(new THREE.Vector2());
    if (size.x !== width || size.y !== height) renderer.setSize(width, height);
    updateLens(width, height);
    renderer.render(scene, camera);
    frames++;
  }
  function requestDraw() {
    if (!pending) {
      pending = true;
      requestAnimationFrame(draw);
    }
  }
  controls.addEventListener("change", requestDraw);
  window.addEventListener("resize", requestDraw);

  // Far enough that the whole scene fits the narrower of the lens's angles.
  const halfAngle = k ? Math.min(Math.atan(k.height / (2 * k.fy)), Math.atan(k.width / (2 * k.fx))) : Math.PI / 7.2;
  const fitDistance = radius / Math.sin(halfAngle);

  function showView(name) {
    const distance = fitDistance;
    controls.target.copy(centre);
    // Y points down: above the scene is -Y. A hair off the axis keeps the
    // orbit's up direction defined.
    if (name === "top") camera.position.set(centre.x, centre.y - distance, centre.z - distance * 1e-3);
    else camera.position.set(centre.x + distance, centre.y, centre.z);
    controls.update();
  }

  function formatNumber(v) {
    return Math.abs(v) >= 1000 || Number.isInteger(v) ? v.toFixed(0) : v.toPrecision(4);
  }
  // A cloud file does not say its unit: then the numbers stand alone.
  const unit = meta.unit ? " " + meta.unit : "";
  document.getElementById("dc-count").textContent =
    meta.source > count
      ? "showing " + count.toLocaleString("en") + " of " + meta.source.toLocaleString("en") + " points"
      : count.toLocaleString("en") + " points";
  document.getElementById("dc-bounds").textContent = ["x", "y", "z"]
    .map((axis, a) => axis + " " + formatNumber(low[a]) + " \u2026 " + formatNumber(high[a]) + unit)
    .join(", ");
  document.getElementById("dc-near").textContent = formatNumber(low[2]) + unit;
  document.getElementById("dc-far").textContent = formatNumber(high[2]) + unit;
  const stops = [];
  for (let i = 0; i < ramp.length; i++) stops.push("rgb(" + ramp[i].join(",") + ")");
  document.getElementById("dc-ramp").style.background = "linear-gradient(to right," + stops.join(",") + ")";

  const start = document.getElementById("dc-view-start");
  start.textContent = k ? "camera" : "front";
  start.addEventListener("click", () => {
    controls.reset();
    requestDraw();
  });
  document.getElementById("dc-reset").addEventListener("click", () => {
    controls.reset();
    material.size = 2;
    document.getElementById("dc-size").value = "2";
    requestDraw();
  });
  document.getElementById("dc-view-top").addEventListener("click", () => showView("top"));
  document.getElementById("dc-view-side").addEventListener("click", () => showView("side"));
  document.getElementById("dc-size").addEventListener("input", (event) => {
    material.size = Number(event.target.value);
    requestDraw();
  });

  const colourChoice = document.getElementById("dc-colour");
  const legend = document.getElementById("dc-legend");
  function showColours() {
    const own = ownColours && colourChoice.value === "own";
    colourAttribute.array = own ? ownColours : depthColours;
    colourAttribute.needsUpdate = true;
    legend.hidden = own;
    requestDraw();
  }
  if (ownColours) colourChoice.addEventListener("change", showColours);
  else document.getElementById("dc-colour-choice").hidden = true;
  showColours();

  // For the page's tests and for a person at the console: read-only facts
  // and a timed draw (finished by a one-pixel read).
  window.depthcloudViewer = Object.freeze({
    points: count,
    frames: () => frames,
    timeFrame: () => {
      const gl = renderer.getContext();
      const pixel = new Uint8Array(4);
      const begin = performance.now();
      draw();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      return performance.now() - begin;
    },
  });
})();

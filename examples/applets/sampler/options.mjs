// The sampler's launch choices: "region", then "cluster" for the chosen region.
import { launchOptions } from './sampler.mjs';

window.velmar.provideLaunchOptions((request) => launchOptions((method, params) => window.velmar.call(method, params), request));

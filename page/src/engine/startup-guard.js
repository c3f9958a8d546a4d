// Imported first by the page's entry, so that it is evaluated before the native core client:
// a start-up failure (no native core, no paper texture) then shows as a message, not a blank window.
import { guardStartup } from './paper-error.js';

guardStartup(window);

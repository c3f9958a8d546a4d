import { test, assert } from '../../harness.js';
import { unmountAutomationPage } from './fixture.js';

test('automation page: unmount (leaves the document to the next test modules)', () => {
  unmountAutomationPage();
  assert.equal(document.getElementById('menubar'), null);
});

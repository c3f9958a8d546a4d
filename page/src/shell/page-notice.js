// A word for the person that stays until they dismiss it (the status line fades within seconds,
// and what it tells may have happened while they looked away). It asks nothing and blocks
// nothing: the page goes on taking input around it.
export function installPageNotice(doc = document) {
  const box = doc.getElementById('page-notice');
  const text = doc.getElementById('page-notice-text');
  const dismiss = doc.getElementById('page-notice-dismiss');
  if (!box || !text || !dismiss) return () => {};
  dismiss.addEventListener('click', () => {
    box.hidden = true;
    text.textContent = '';
  });
  return (message) => {
    text.textContent = message;
    box.hidden = false;
  };
}

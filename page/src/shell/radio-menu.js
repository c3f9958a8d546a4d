// Radio-like menus (blend mode, cursor size) mark the chosen entry with a check
// mark and a blank and align the others with an em space.
export const radioLabel = (name, chosen) => `${chosen ? '\u2713 ' : '\u2003'}${name}`;

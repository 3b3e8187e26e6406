// The page opened with `?pet=off` draws no pet anywhere: every pet's place keeps its initial, the mood
// gallery shows its tiles empty, and neither the pet's chunk nor the gallery's is fetched. These are
// the benchmark's figures of the program without the pet. Nothing in the program opens it so.
export const petOff = () => new URLSearchParams(window.location.search).get('pet') === 'off';

/** The brand initial that holds a pet's place until the pet is drawn. */
export function BrandInitial() {
  return (
    <span className="loading" aria-hidden="true">
      d.
    </span>
  );
}

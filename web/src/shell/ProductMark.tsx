export function ProductMark() {
  return (
    <div className="product-mark">
      <img src="/quorvel-logo.png" alt="Quorvel Logo" width={32} height={32} />
      <span>Quorvel Dravik</span>
    </div>
  );
}

// The VGA's colour table holds six bits a component; (c << 2) | (c >> 4) spreads them over
// eight, as the native host widens them, so 63 becomes 255 and 0 stays 0.
export function widenDac(c) {
  return (c << 2) | (c >> 4);
}

// What the pricing rules share: the company's working rate, its exchange-price setting and
// the price a cost and a profit percentage give.
#pragma once

#include "host/ops.hpp"

namespace pricing {

// The company's rate, or 1 when the rate is below 1, so conversions never divide by zero.
host::Owned working_rate(const host::Record& company, HOST_WHERE);

// The company keeps its prices in the exchange currency (the setting holds true) and this
// product takes part (its opt-out holds false); the product is read only when the company's
// setting is on.
bool exchange_prices_kept(const host::Record& company, const host::Record& product, HOST_WHERE);
// The two halves of that test, for a caller that reaches the product only once the company's
// setting is known to be on.
bool company_keeps_exchange_prices(const host::Record& company, HOST_WHERE);
bool takes_part_in_exchange_prices(const host::Record& product, HOST_WHERE);

// Sets the product's `price` from its `cost` and profit percentage: a margin on the price
// when `margin`, otherwise a markup on the cost. A margin of 100 or more prices at 0 and
// clears the profit percentage.
void price_from_cost(const host::Record& product, const host::Name& price, const host::Name& cost, bool margin);

}  // namespace pricing

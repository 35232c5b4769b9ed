import { useEffect, useMemo, useState } from "react";
import { fetchPricing, lastPricing } from "../../api/endpoints";
import { useAppState } from "../storeContext";
import { isCancelledMembership } from "./membershipView";
import { plansFromPricing, type PlanRow } from "../../store/plans";
import { PlansView } from "./PlansView";
import { StatusView } from "./StatusView";

/** Plan rows from the last price list, refreshed each time the page is shown. */
function usePlanRows(): PlanRow[] {
  const [rows, setRows] = useState<PlanRow[]>(() => plansFromPricing(lastPricing()));
  useEffect(() => {
    let shown = true;
    fetchPricing().then(
      (pricing) => {
        if (shown) setRows((current) => plansFromPricing(pricing, current));
      },
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, []);
  return rows;
}

export function MembershipPage({ sidebarOpen }: { sidebarOpen: boolean }) {
  const { account, hasEntitlement } = useAppState();
  const plans = usePlanRows();
  const cancelled = useMemo(() => isCancelledMembership(account), [account]);
  const member = hasEntitlement || cancelled;

  return (
    <div className="h-full overflow-hidden bg-[#fafcfb]">
      {member && account ? (
        <StatusView compact={sidebarOpen} planCode={account.planCode} expiresAt={account.expiresAt} cancelled={cancelled} />
      ) : (
        <PlansView
          compact={sidebarOpen}
          firstSubscription={account === null || account.firstSubscriptionOfferEligible === true}
          plans={plans}
        />
      )}
    </div>
  );
}

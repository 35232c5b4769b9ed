import { useEffect, useMemo, useState } from "react";
import { fetchPricing, lastPricing } from "../../api/endpoints";
import { useAppState } from "../storeContext";
import { isCancelledMembership } from "./membershipView";
import { defaultPlanRows, plansFromPricing, type PlanRow } from "./planRows";
import { PlansView } from "./PlansView";
import { StatusView } from "./StatusView";

/** Plan rows from the last price list, refreshed each time the page is shown. */
function usePlanRows(): PlanRow[] {
  const [rows, setRows] = useState<PlanRow[]>(() => plansFromPricing(lastPricing()) ?? [...defaultPlanRows]);
  useEffect(() => {
    let shown = true;
    fetchPricing().then(
      (pricing) => {
        const fresh = plansFromPricing(pricing);
        if (shown && fresh) setRows(fresh);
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
          firstSubscription={account === null || account.firstSubscriptionOfferEligible}
          plans={plans}
        />
      )}
    </div>
  );
}

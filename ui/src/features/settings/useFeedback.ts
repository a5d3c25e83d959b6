// The feedback form's state and its sending.
import { useCallback, useState } from "react";

import { useToast } from "../../components/toast/ToastHost";
import { call } from "../../lib/contract";
import type { Sentiment } from "../../lib/types";

export const FeedbackFeatures = ["Installation", "VPN Selection", "Troubleshooting/Help", "Settings", "Other"] as const;
export type FeedbackFeature = (typeof FeedbackFeatures)[number];

export function useFeedback() {
  const { showToast } = useToast();
  const [sentiment, setSentiment] = useState<Sentiment>("like");
  const [feature, setFeature] = useState<FeedbackFeature>("Installation");
  const [message, setMessage] = useState("");
  const [submitting, setSubmitting] = useState(false);

  const submit = useCallback(async () => {
    const text = message.trim();
    if (text === "" || submitting) return;
    setSubmitting(true);
    try {
      await call("submit_feedback", { sentiment, message: text, feature });
      setMessage("");
      showToast("Thanks for your feedback!", "success");
    } catch (error) {
      showToast(typeof error === "string" && error !== "" ? error : "Failed to submit feedback", "error");
    } finally {
      setSubmitting(false);
    }
  }, [message, sentiment, feature, submitting, showToast]);

  return { sentiment, setSentiment, feature, setFeature, message, setMessage, submitting, submit };
}

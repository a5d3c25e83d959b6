// "Feedback": a sentiment, the feature it is about and a message, sent to the platform.
import { Loader2, MessageSquare, ThumbsDown, ThumbsUp } from "lucide-react";

import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../components/ui/select";
import { cn } from "../../lib/cn";
import { FeedbackFeatures, type FeedbackFeature, type useFeedback } from "./useFeedback";
import { SettingsSection } from "./SettingsSection";

export function FeedbackSection({ feedback }: { feedback: ReturnType<typeof useFeedback> }) {
  const { sentiment } = feedback;
  const toggle = (chosen: boolean, colour: string) =>
    cn(
      "flex-1 gap-2",
      chosen ? colour : "bg-transparent text-muted-foreground hover:text-foreground",
    );
  return (
    <SettingsSection icon={MessageSquare} title="Feedback">
      <Card>
        <CardContent className="space-y-4 pt-6">
          <div className="flex gap-2">
            <Button
              variant="outline"
              aria-pressed={sentiment === "like"}
              className={toggle(sentiment === "like", "bg-primary/15 text-primary hover:bg-primary/15")}
              onClick={() => feedback.setSentiment("like")}
            >
              <ThumbsUp className="size-4" />
              Like
            </Button>
            <Button
              variant="outline"
              aria-pressed={sentiment === "dislike"}
              className={toggle(sentiment === "dislike", "bg-red-500/15 text-red-500 hover:bg-red-500/15")}
              onClick={() => feedback.setSentiment("dislike")}
            >
              <ThumbsDown className="size-4" />
              Dislike
            </Button>
          </div>
          <div className="space-y-2">
            <label htmlFor="feedback-feature" className="block text-sm font-medium">
              Feature
            </label>
            <Select value={feedback.feature} onValueChange={(value) => feedback.setFeature(value as FeedbackFeature)}>
              <SelectTrigger id="feedback-feature">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {FeedbackFeatures.map((feature) => (
                  <SelectItem key={feature} value={feature}>
                    {feature}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <div className="space-y-2">
            <label htmlFor="feedback-message" className="block text-sm font-medium">
              Message
            </label>
            <textarea
              id="feedback-message"
              rows={3}
              value={feedback.message}
              onChange={(event) => feedback.setMessage(event.target.value)}
              placeholder="Tell us what you think..."
              className={cn(
                "w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm",
                "placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
              )}
            />
          </div>
          <Button
            size="sm"
            className="w-full"
            onClick={() => void feedback.submit()}
            disabled={feedback.submitting || feedback.message.trim() === ""}
          >
            {feedback.submitting && <Loader2 className="size-4 animate-spin" />}
            Submit Feedback
          </Button>
        </CardContent>
      </Card>
    </SettingsSection>
  );
}

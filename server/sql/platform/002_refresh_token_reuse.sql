-- A used refresh token offered again within the reuse interval (two refreshes at once, the retry
-- of one whose answer was lost) answers the session's current tokens. So a used token keeps when
-- it was used and its child, sealed under the used token itself: only who holds the used token
-- can open it, and the database still holds no refresh token in the clear.
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;
alter table auth.refresh_tokens add column if not exists child_sealed text;

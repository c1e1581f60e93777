-- Whether a refused operation may be sent again. A quote refused for its revision may, once the
-- quote's revision on the cloud is again the one the operation was made against and no operation
-- under that id was applied. A directory operation may not: its first answer, the refusal, is
-- what every later delivery of the same id gets.
create function public.zip14_retry_probe(_store uuid, _kind text, _entity text, _operation text, _expected bigint)
returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
begin
  perform vexul_private.require_member(_store);
  if _kind = 'quote' then
    return vexul_private.pdv_quote_retry_probe(_store, _entity, _operation, _expected);
  end if;
  if _kind is distinct from 'directory' then
    raise exception using errcode = '22023', message = 'invalid_kind';
  end if;
  return jsonb_build_object('operation', _operation, 'retry', false);
end
$$;
revoke execute on function public.zip14_retry_probe(uuid, text, text, text, bigint) from public, anon;
grant execute on function public.zip14_retry_probe(uuid, text, text, text, bigint) to authenticated;

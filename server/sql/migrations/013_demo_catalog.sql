-- The demonstration store's first catalogue: twenty products of a corner shop, so that a first
-- sale needs no import. Seeding again changes nothing.

-- The EAN-13 code of twelve digits: the digits and their check digit.
create function vexul_private.catalog_ean13(_digits text) returns text
language plpgsql immutable
as $$
declare
  total integer := 0;
begin
  if _digits !~ '^[0-9]{12}$' then
    raise exception using errcode = '22023', message = 'an EAN-13 code takes twelve digits before its check digit';
  end if;
  for i in 1..12 loop
    total := total + substr(_digits, i, 1)::integer * case when i % 2 = 0 then 3 else 1 end;
  end loop;
  return _digits || ((10 - total % 10) % 10)::text;
end
$$;

create function vexul_private.seed_demo_catalog(_store uuid) returns void
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  -- The ids of the seed are fixed per store, so a second run finds them.
  seed_id constant text := 'vexul-demo-catalog/' || _store::text || '/';
  item record;
begin
  for item in select * from (values
      ('bebidas', 'BEBIDAS'), ('mercearia', 'MERCEARIA'), ('laticinios', 'LATICÍNIOS E FRIOS'),
      ('padaria', 'PADARIA E HORTIFRÚTI'), ('limpeza', 'HIGIENE E LIMPEZA')) as c(code, name)
  loop
    if not exists (select 1 from public.categories c
                    where c.establishment_id = _store and c.id = md5(seed_id || 'category/' || item.code)::uuid) then
      perform vexul_private.catalog_put_category(_store, md5(seed_id || 'category/' || item.code)::uuid, item.name);
    end if;
  end loop;

  insert into public.products (establishment_id, id, category_id, internal_code, barcode, name, unit, price_cents,
                               cost_cents, stock_milliunits, admin_revision, admin_document)
  select _store, md5(seed_id || 'product/' || p.code)::uuid, md5(seed_id || 'category/' || p.category)::uuid,
         p.code, vexul_private.catalog_ean13(p.barcode), p.name, p.unit, p.price_cents, p.cost_cents,
         p.stock_milliunits, 1, jsonb_build_object('minimum_quantity', p.minimum, 'notes', '', 'photo_path', null)
    from (values
      ('0001', 'mercearia', '789100010001', 'ARROZ BRANCO TIPO 1 5KG', 'un', 2899, 2150, 40000, 10),
      ('0002', 'mercearia', '789100010002', 'FEIJÃO CARIOCA TIPO 1 1KG', 'un', 849, 590, 60000, 12),
      ('0003', 'mercearia', '789100010003', 'AÇÚCAR CRISTAL 1KG', 'un', 529, 380, 50000, 10),
      ('0004', 'mercearia', '789100010004', 'CAFÉ TORRADO E MOÍDO 500G', 'un', 1890, 1420, 30000, 6),
      ('0005', 'mercearia', '789100010005', 'ÓLEO DE SOJA 900ML', 'un', 799, 610, 36000, 12),
      ('0006', 'mercearia', '789100010006', 'MACARRÃO ESPAGUETE 500G', 'un', 469, 310, 48000, 12),
      ('0007', 'mercearia', '789100010007', 'BISCOITO CREAM CRACKER 400G', 'un', 599, 400, 30000, 6),
      ('0008', 'laticinios', '789100020001', 'LEITE UHT INTEGRAL 1L', 'un', 549, 420, 96000, 24),
      ('0009', 'laticinios', '789100020002', 'MANTEIGA COM SAL 200G', 'un', 1299, 950, 20000, 4),
      ('0010', 'laticinios', '789100020003', 'QUEIJO MUÇARELA FATIADO', 'kg', 4990, 3600, 5500, 1),
      ('0011', 'bebidas', '789100030001', 'REFRIGERANTE DE COLA 2L', 'un', 999, 700, 48000, 12),
      ('0012', 'bebidas', '789100030002', 'ÁGUA MINERAL SEM GÁS 500ML', 'un', 250, 120, 120000, 24),
      ('0013', 'bebidas', '789100030003', 'CERVEJA PILSEN LATA 350ML', 'un', 429, 290, 144000, 24),
      ('0014', 'bebidas', '789100030004', 'SUCO DE LARANJA INTEGRAL 1L', 'un', 1190, 820, 24000, 6),
      ('0015', 'padaria', '200000100001', 'PÃO FRANCÊS', 'kg', 1599, 820, 8000, 2),
      ('0016', 'padaria', '200000100002', 'BANANA PRATA', 'kg', 699, 420, 12000, 3),
      ('0017', 'limpeza', '789100040001', 'SABÃO EM PÓ 1KG', 'un', 1490, 1050, 24000, 6),
      ('0018', 'limpeza', '789100040002', 'DETERGENTE LÍQUIDO NEUTRO 500ML', 'un', 279, 180, 48000, 12),
      ('0019', 'limpeza', '789100040003', 'PAPEL HIGIÊNICO FOLHA DUPLA 12 ROLOS', 'pct', 2190, 1600, 18000, 4),
      ('0020', 'limpeza', '789100040004', 'CREME DENTAL 90G', 'un', 459, 290, 36000, 12))
      as p(code, category, barcode, name, unit, price_cents, cost_cents, stock_milliunits, minimum)
  on conflict do nothing;
end
$$;

-- The helpers run inside the procedures only; the API's roles never call them directly.
revoke execute on function vexul_private.catalog_ean13(text),
  vexul_private.seed_demo_catalog(uuid)
  from public;

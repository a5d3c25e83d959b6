// The countries that have a flag picture (the flag-icons set, 4:3); only these are shipped.
import flag_us from "flag-icons/flags/4x3/us.svg";
import flag_gb from "flag-icons/flags/4x3/gb.svg";
import flag_fr from "flag-icons/flags/4x3/fr.svg";
import flag_de from "flag-icons/flags/4x3/de.svg";
import flag_ch from "flag-icons/flags/4x3/ch.svg";
import flag_se from "flag-icons/flags/4x3/se.svg";
import flag_it from "flag-icons/flags/4x3/it.svg";
import flag_es from "flag-icons/flags/4x3/es.svg";
import flag_jp from "flag-icons/flags/4x3/jp.svg";
import flag_kr from "flag-icons/flags/4x3/kr.svg";
import flag_cn from "flag-icons/flags/4x3/cn.svg";
import flag_in from "flag-icons/flags/4x3/in.svg";
import flag_au from "flag-icons/flags/4x3/au.svg";
import flag_nz from "flag-icons/flags/4x3/nz.svg";
import flag_br from "flag-icons/flags/4x3/br.svg";
import flag_mx from "flag-icons/flags/4x3/mx.svg";
import flag_ca from "flag-icons/flags/4x3/ca.svg";
import flag_za from "flag-icons/flags/4x3/za.svg";
import flag_tw from "flag-icons/flags/4x3/tw.svg";
import flag_hk from "flag-icons/flags/4x3/hk.svg";
import flag_sg from "flag-icons/flags/4x3/sg.svg";
import flag_id from "flag-icons/flags/4x3/id.svg";
import flag_my from "flag-icons/flags/4x3/my.svg";
import flag_bh from "flag-icons/flags/4x3/bh.svg";
import flag_il from "flag-icons/flags/4x3/il.svg";
import flag_ae from "flag-icons/flags/4x3/ae.svg";
import flag_ie from "flag-icons/flags/4x3/ie.svg";

export const COUNTRY_FLAGS: Readonly<Record<string, string>> = {
  US: flag_us,
  GB: flag_gb,
  FR: flag_fr,
  DE: flag_de,
  CH: flag_ch,
  SE: flag_se,
  IT: flag_it,
  ES: flag_es,
  JP: flag_jp,
  KR: flag_kr,
  CN: flag_cn,
  IN: flag_in,
  AU: flag_au,
  NZ: flag_nz,
  BR: flag_br,
  MX: flag_mx,
  CA: flag_ca,
  ZA: flag_za,
  TW: flag_tw,
  HK: flag_hk,
  SG: flag_sg,
  ID: flag_id,
  MY: flag_my,
  BH: flag_bh,
  IL: flag_il,
  AE: flag_ae,
  IE: flag_ie,
};

export { cleanSettingValue, trimWhiteSpace, isWhiteSpace } from './clean';
export {
  SETTING_KEYS,
  isSettingKey,
  readSettings,
  readSettingDefaults,
  writeSetting,
  isOn,
  type Settings,
  type SettingKey,
} from './settingsAccess';
export { secretExists, setSecret, deleteSecret, type SecretKey } from './secrets';
export { isDesktop } from '@/platform/shell/core';

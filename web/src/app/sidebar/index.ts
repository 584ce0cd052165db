export { Sidebar, DrawerSidebar, useSidebar, SIDEBAR_COLLAPSED_KEY } from './SidebarProvider';
export { SidebarContent } from './SidebarContent';
export { SidebarFoot } from './SidebarFoot';
export { Rail, RAIL_OPEN, RAIL_CLOSED } from './Rail';
export { Drawer } from './Drawer';
export { unitsLayout, badgesPerRow, UNITS_LAYOUT } from './unitsLayout';
export { nextItem, nextItemLine, dayWord, clock12, classLabel } from './nextItem';
